#include "random/chacha.hpp"

namespace quorvel::chacha {

RefillFn selected_refill() noexcept {
    static const RefillFn chosen = refill_scalar;
    return chosen;
}

}  // namespace quorvel::chacha
