#include <cstdio>
int main() { std::puts("TELMOR 1.00"); return 0; }
