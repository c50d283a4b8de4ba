#include <cstdio>

int main(int argc, char **argv)
{
    (void)argv;
    if (argc < 2) {
        std::fputs("usage: ZKHelper <command> [operands...]\n", stderr);
        return 2;
    }
    std::fputs("ZKHelper: unknown command\n", stderr);
    return 2;
}
