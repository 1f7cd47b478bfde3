#pragma once
#include "support/FakeBridge.h"

// Points the program's Bridge settings and client credentials at a running stand-in.
void PointProgramAt(const FakeBridge& bridge);
