// vork::wrapped_lambda<void(), 128, 8> against std::function<void()>: construction from a lambda,
// copy, move and call, with captures of 16, 48 and 120 bytes.
//
// Pairs:
//   vork_callable/.../<operation>_<capture bytes>   construct, copy and call (goal: at most the
//       peer's time in every row)
//   vork_callable_move/.../<capture bytes>          move, for information: the wrapped callable is
//       moved through its own move constructor, while std::function only hands over a pointer

#include "BenchmarkReport.h"

#include <WrappedLambda.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace {

using Ours = vork::wrapped_lambda<void(), 128, 8>;
using Peer = std::function<void()>;

// The closure holds a char array of Bytes - sizeof(long*) and one pointer. With 8-byte pointers,
// Bytes 48 gives 40 + 8 = 48 bytes of captures.
template <std::size_t Bytes>
auto makeLambda(long& sink)
{
    std::array<char, Bytes - sizeof(long*)> captured{};
    // Each call adds captured[0], which is 1, to sink, so the call has an effect the compiler must
    // keep.
    captured[0] = 1;
    long* target = &sink;
    return [captured, target] { *target += captured[0]; };
}

template <typename Callable, std::size_t Bytes>
void construct(benchmark::State& state)
{
    long sink = 0;
    // The lambda is built once. Each iteration copies it into a new Callable, and that Callable's
    // destruction at the end of the iteration is timed too.
    auto lambda = makeLambda<Bytes>(sink);
    for (auto _ : state) {
        Callable callable(lambda);
        benchmark::DoNotOptimize(callable);
    }
}

template <typename Callable, std::size_t Bytes>
void copy(benchmark::State& state)
{
    long sink = 0;
    // source is const, so the loop uses the copy constructor.
    const Callable source(makeLambda<Bytes>(sink));
    for (auto _ : state) {
        Callable copied(source);
        benchmark::DoNotOptimize(copied);
    }
}

template <typename Callable, std::size_t Bytes>
void move(benchmark::State& state)
{
    long sink = 0;
    Callable first(makeLambda<Bytes>(sink));
    for (auto _ : state) {
        // The callable moves to second and back to first, so first holds it again at the start of
        // every iteration.
        Callable second(std::move(first));
        benchmark::DoNotOptimize(second);
        first = std::move(second);
    }
}

template <typename Callable, std::size_t Bytes>
void call(benchmark::State& state)
{
    long sink = 0;
    Callable callable(makeLambda<Bytes>(sink));
    for (auto _ : state) {
        // Hiding the callable from the optimizer stops the compiler from inlining the known lambda
        // in place of the dispatch.
        benchmark::DoNotOptimize(callable);
        callable();
    }
    benchmark::DoNotOptimize(sink);
}

template <std::size_t Bytes>
void registerSize()
{
    // Rows read, for example, "vork_callable/ours/copy_48", while the move rows read
    // "vork_callable_move/ours/48".
    const std::string size = "_" + std::to_string(Bytes);
    benchmark::RegisterBenchmark(("vork_callable/ours/construct" + size).c_str(), construct<Ours, Bytes>);
    benchmark::RegisterBenchmark(("vork_callable/peer/construct" + size).c_str(), construct<Peer, Bytes>);
    benchmark::RegisterBenchmark(("vork_callable/ours/copy" + size).c_str(), copy<Ours, Bytes>);
    benchmark::RegisterBenchmark(("vork_callable/peer/copy" + size).c_str(), copy<Peer, Bytes>);
    benchmark::RegisterBenchmark(("vork_callable_move/ours/" + std::to_string(Bytes)).c_str(),
                                 move<Ours, Bytes>);
    benchmark::RegisterBenchmark(("vork_callable_move/peer/" + std::to_string(Bytes)).c_str(),
                                 move<Peer, Bytes>);
    benchmark::RegisterBenchmark(("vork_callable/ours/call" + size).c_str(), call<Ours, Bytes>);
    benchmark::RegisterBenchmark(("vork_callable/peer/call" + size).c_str(), call<Peer, Bytes>);
}

} // namespace

int main(int argc, char** argv)
{
    BenchmarkReport report(argc, argv);
    registerSize<16>();
    registerSize<48>();
    // 120 bytes of captures stays within the 128 given to Ours.
    registerSize<120>();
    return report.run();
}
