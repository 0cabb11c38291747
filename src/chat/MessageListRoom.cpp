/*
 * Defines the destructor of the abstract room interface; concrete rooms supply the behaviour.
 */
#include "chat/MessageListRoom.h"

MessageListRoom::~MessageListRoom() = default;
