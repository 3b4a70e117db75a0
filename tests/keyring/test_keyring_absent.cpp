// The keyring store on a session bus that offers no Secret Service.
#include "adapters/keyring/keyring_store.hpp"

#include <gtest/gtest.h>

namespace halvex::freerdp {
namespace {

TEST(KeyringStoreWithoutService, CannotTellAndRefusesToStore) {
    const KeyringStore store;
    EXPECT_EQ(store.has_password("srv01", 3389, "anna"), std::nullopt); // never false
    EXPECT_EQ(store.password("srv01", 3389, "anna"), std::nullopt);
    EXPECT_THROW(store.store("srv01", 3389, "anna", "secret"), KeyringError);
    EXPECT_THROW(store.forget("srv01", 3389, "anna"), KeyringError);
}

} // namespace
} // namespace halvex::freerdp
