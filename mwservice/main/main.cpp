#include "mwservice/main/startup.h"

int main(int argc, char** argv) { return mw::startup::Main(argc, argv); }
