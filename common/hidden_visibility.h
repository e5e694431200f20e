// Force-included into every object of the image: all symbols are hidden, so that
// position-independent code reaches every object relative to the pc and no GOT is needed.
#pragma GCC visibility push(hidden)
