// The third reference of the start-up figure: a trivial C++ program, linked as C++ programs
// usually are (libstdc++ shared), that writes its argument through std::cout and waits.
#include <iostream>

int main(int argc, char** argv) {
    std::cout << (argc > 1 ? argv[1] : "") << std::flush;
    char c;
    std::cin.get(c);
    return 0;
}
