// The start-up baseline: built and linked the way the program is, and
// returns at once.
int main() { return 0; }
