// A program linked with a run path of "$ORIGIN/lib", for the tests of the
// run path check; it does nothing.
int main() { return 0; }
