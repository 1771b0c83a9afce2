#pragma once
// A list of messages handed from thread to thread. Whoever takes a message
// owns it; a null message tells the consuming thread to stop.

#include "HandOffQueue.h"
#include "Message.h"

using MessageQueue = HandOffQueue<Message>;
