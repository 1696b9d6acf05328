// The version record of both algorithm objects.
#pragma once

#include "quorvel/records.h"

const quorvel::ModuleVersion& AlgorithmVersion();
