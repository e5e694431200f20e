// The XZ streams and their source data that the build makes for the unpack tests.
#ifndef TESTS_HOST_UNPACK_FIXTURES_H
#define TESTS_HOST_UNPACK_FIXTURES_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

inline std::vector<uint8_t> read_fixture(const std::string &name)
{
    const std::string path = std::string(UNPACK_FIXTURES) + "/" + name;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("missing fixture " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

#endif
