// The distance layer as a whole, for its users: the engines, their dispatch
// and the progress line.
#pragma once

#include "distance/method_choice.h"
#include "distance/engine_dispatch.h"
#include "distance/fast_engine.h"
#include "distance/pair_estimates.h"
#include "distance/reference_engine.h"
