// Anchor for the compiled translation tables embedded in this library.
namespace quorvel {
int resourcesAnchor() {
    return 0;
}
}  // namespace quorvel
