// The detail header on its own, before anything else: it must bring what it needs.
#include "lorvanel/core/detail/runtime.hpp"
