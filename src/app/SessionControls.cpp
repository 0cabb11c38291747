/*
 * Anchors the destructor of the abstract session interface outside its header.
 */
#include "app/SessionControls.h"

SessionControls::~SessionControls() = default;
