/* Links GenerateHwid through the import library and prints the identifier. */
#include <stdio.h>

#include <QuorvelHwidGenerator.h>

int main(void) {
    char hwid[QUORVEL_HWID_LENGTH + 1];
    if (GenerateHwid(hwid) != 1) {
        fputs("GenerateHwid returned 0\n", stderr);
        return 1;
    }
    hwid[QUORVEL_HWID_LENGTH] = '\0';
    printf("%s\n", hwid);
    return 0;
}
