/*
 * Defines the destructor that lets implementations be deleted through PairingTask.
 */
#include "app/PairingTask.h"

PairingTask::~PairingTask() = default;
