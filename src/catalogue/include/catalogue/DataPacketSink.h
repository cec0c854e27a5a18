#pragma once

#include "files/ByteSink.h"

namespace catalogue {

// Where the packet writer sends a packet's bytes, in order. write() may throw; the writer then stops.
using DataPacketSink = files::ByteSink;

}  // namespace catalogue
