/*
 * Hands the command line to RunTool, whose result becomes the exit status.
 */
#include "app/tool/Tool.h"

int main(int argc, char** argv) { return capsule::RunTool(argc, argv, nullptr); }
