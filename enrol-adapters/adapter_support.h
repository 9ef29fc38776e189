#pragma once
// Helpers both adapters share: the trace, the message-box hook and the buffers handed to
// the host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace enrol {

// A trace line for whoever watches the adapter (standard error when MW_ENROL_TRACE is set).
void Trace(const std::string& line);

// The host's message-box hook (text, caption, both UTF-8); without one a log line is written.
using MessageBoxHook = void (*)(const char* text, const char* caption);
void SetMessageBoxHook(MessageBoxHook hook);
void ShowMessageBox(const std::string& text, const std::string& caption);

// A heap copy of the bytes, released with ReleaseBuffer.
uint8_t* CopyToBuffer(const std::vector<uint8_t>& bytes);
void ReleaseBuffer(void* buffer);

// Standard Base64 (padding optional, line breaks and blanks skipped); nothing when a
// character is outside the alphabet or the length cannot be right.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace enrol
