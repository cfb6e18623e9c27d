#pragma once

namespace quorvel {

/// A door for tests into a class's private state. A class that tests must look into names
/// `friend struct TestSeam<ItsName>;`, and only test code specializes the template, so
/// production code cannot reach what the class keeps to itself. Threads: whatever the
/// specialization documents.
template <class T>
struct TestSeam;

}  // namespace quorvel
