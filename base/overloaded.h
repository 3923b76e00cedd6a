// Overloaded: one visitor from several lambdas, for std::visit over a variant
// whose alternatives each want their own branch.
#pragma once

namespace quillonex {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace quillonex
