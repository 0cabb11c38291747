#include "session/CryptoMachine.h"

CryptoMachine::~CryptoMachine() = default;
