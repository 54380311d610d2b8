#include "lorvanel/context/run.hpp"

int main() { return lorvanel::context::run(); }
