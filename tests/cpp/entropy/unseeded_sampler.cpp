// Makes an unseeded sampler and says on standard output how it went, one line:
//
//     sampled N                       N points from 20 x 20, r 1
//     system_error CODE WHAT          the constructor threw std::system_error
//     other TYPE WHAT                 it threw anything else
//
// For check_entropy_refusal.py, which runs it with a random source that
// misbehaves (getrandom_shim.cpp).

#include <quorvel_sampling/sampler.hpp>

#include <cstdio>
#include <exception>
#include <system_error>

int main() {
    try {
        quorvel::Sampler sampler(20.0, 20.0, 1.0);
        std::printf("sampled %zu\n", sampler.generate().size());
    } catch (const std::system_error& failure) {
        std::printf("system_error %d %s\n", failure.code().value(), failure.what());
    } catch (const quorvel::PanicError& failure) {
        std::printf("other PanicError %s\n", failure.what());
    } catch (const std::exception& failure) {
        std::printf("other std::exception %s\n", failure.what());
    }
    return 0;
}
