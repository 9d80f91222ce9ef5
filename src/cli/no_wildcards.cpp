// mingw-w64's start-up expands wildcards in the command line when this is
// non-zero; "/?" and "*" must reach main as typed.
extern "C" {
extern int _dowildcard;
int _dowildcard = 0;
}
