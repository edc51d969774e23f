/*
 * Prints the word vorl and reports success, whatever the arguments.
 */
#include <cstdio>

int main()
{
    std::printf("vorl\n");
    return 0;
}
