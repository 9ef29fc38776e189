#pragma once
// The dialog host's run: `dialoghost REQUEST RESPONSE` reads the request file, shows the one
// dialog its "name" asks for, writes the answer into the response file and ends.
//
// Exit status: -1 for a wrong argument count, an unreadable request or one that is not JSON
// (the response file untouched); 0 otherwise, also for a name it does not know (no answer).
// A request without a name is answered {"ret":-1,"message":"无法获取UI名称"}.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace dialoghost {

int RunHost(int argc, char** argv);

// Writes the object (indented JSON, UTF-8) into the response file, created when absent and
// never through a link, readable by the user only. 0, or -1 when it cannot be opened.
int WriteResponse(const QJsonObject& response, const QByteArray& path);
int WriteOkResponse(const QByteArray& path);
int WriteErrorResponse(int code, const QString& message, const QByteArray& path);

}  // namespace dialoghost
