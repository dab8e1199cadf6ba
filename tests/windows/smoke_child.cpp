// Exits with the code given as its only argument, so the parent can check what comes through.
#include <cstdlib>

int main(int argc, char** argv) { return argc > 1 ? std::atoi(argv[1]) : 0; }
