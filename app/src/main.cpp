/*
 * Starts the application with the default context builder and the parsed command line.
 */
#include "lorvanel/context/run.hpp"

int main(int argc, char** argv) {
    return lorvanel::context::run(lorvanel::context::build_app_context,
                                  lorvanel::context::parse_arguments(argc, argv));
}
