// The arguments as they were typed.
#ifndef KALIVERO_CLI_ARGUMENTS_H
#define KALIVERO_CLI_ARGUMENTS_H

#ifdef _WIN32
// Windows hands main its arguments after the code page's best-fit mapping (a
// fullwidth digit arrives as the ASCII one), so there the vector is rebuilt
// from the wide command line and argv is not read.
char** ArgumentsAsTyped(int& argc, char** argv);

// The wide arguments as the run time splits them, wildcards unexpanded;
// nullptr when the run time had no room for them.
wchar_t** WideArguments(int& count);

// One argument in the code page, a character with no exact bytes there
// becoming a byte no rule gives a meaning to. Writes at most size bytes, its
// NUL included; 4 bytes for each wide character and one more always suffice.
// Returns the bytes written.
int ArgumentInCodePage(const wchar_t* wide, unsigned int codePage, char* out, int size);
#else
// Elsewhere argv already holds the bytes as typed.
inline char** ArgumentsAsTyped(int& /*argc*/, char** argv)
{
    return argv;
}
#endif

#endif
