#pragma once
// The DER codec: BER reading into DER (ber.h), the DER reader (reader.h), the DER writer
// (writer.h) and the primitive values they share.

#include "mwservice/common/der/ber.h"
#include "mwservice/common/der/oid.h"
#include "mwservice/common/der/primitives.h"
#include "mwservice/common/der/reader.h"
#include "mwservice/common/der/tag.h"
#include "mwservice/common/der/text.h"
#include "mwservice/common/der/time.h"
#include "mwservice/common/der/writer.h"
