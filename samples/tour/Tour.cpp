#include "core/Core.h"
int main() { return 0; }
