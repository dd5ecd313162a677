/*
 * Hands the arguments to runProgram and returns its exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return trev::runProgram(argc, argv); }
