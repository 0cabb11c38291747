#include "app/ShellSession.h"

ShellSession::~ShellSession() = default;
