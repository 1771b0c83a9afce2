// orvscript FILE: runs a page script outside the client. print/puts write to
// standard output; an error the script does not catch goes to standard
// error and the exit status is 1. Built with the tests, not installed.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Engine.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvscript FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orvscript: cannot read %s\n", argv[1]);
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string source = argv[1];
    if (const size_t slash = source.rfind('/'); slash != std::string::npos) source.erase(0, slash + 1);

    script::Engine engine;
    engine.setOutput([](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); });
    const script::Engine::Outcome ran = engine.eval(text.str(), source);
    if (!ran) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", ran.error().what());
        return 1;
    }
    return 0;
}
