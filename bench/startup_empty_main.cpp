// The start-up baseline: loads the same shared libraries as the program and
// returns at once.
int main() { return 0; }
