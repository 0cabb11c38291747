/*
 * Defines the interface's virtual destructor, so implementations can be destroyed through it.
 */
#include "chat/LaunchActionTarget.h"

LaunchActionTarget::~LaunchActionTarget() = default;
