// The keyring store against a real Secret Service (gnome-keyring) on a private session bus.
#include "adapters/keyring/keyring_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <string>

namespace halvex::freerdp {
namespace {

// Locks the default collection, as a screen lock or a fresh login without auto-unlock leaves it.
void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr);
}

TEST(KeyringStore, StoresLooksUpReplacesAndForgetsByHostPortAndUser) {
    const KeyringStore store;
    EXPECT_EQ(store.has_password("srv01", 3389, "anna"), false);
    EXPECT_EQ(store.password("srv01", 3389, "anna"), std::nullopt);

    // Blanks, quotes and Vietnamese letters come back byte for byte.
    const std::string secret = "mật khẩu \"dài\" ; /p:x";
    store.store("srv01", 3389, "anna", secret);
    EXPECT_EQ(store.password("srv01", 3389, "anna"), secret);
    EXPECT_EQ(store.has_password("srv01", 3389, "anna"), true);
    EXPECT_EQ(store.password("SRV01", 3389, "anna"), secret); // host names ignore case

    struct Other {
        const char* host;
        int port;
        const char* user;
    };
    for (const Other& other : {Other{"srv01", 3390, "anna"}, Other{"srv01", 3389, "bao"},
                               Other{"srv01", 3389, ""}, Other{"srv02", 3389, "anna"}}) {
        SCOPED_TRACE(std::string(other.host) + ":" + std::to_string(other.port) + " " + other.user);
        EXPECT_EQ(store.has_password(other.host, other.port, other.user), false);
        EXPECT_EQ(store.password(other.host, other.port, other.user), std::nullopt);
    }

    store.store("srv01", 3389, "anna", "second");
    EXPECT_EQ(store.password("srv01", 3389, "anna"), "second");

    EXPECT_TRUE(store.forget("srv01", 3389, "anna"));
    EXPECT_EQ(store.has_password("srv01", 3389, "anna"), false);
    EXPECT_EQ(store.password("srv01", 3389, "anna"), std::nullopt);
    EXPECT_FALSE(store.forget("srv01", 3389, "anna"));
}

TEST(KeyringStore, ALockedKeyringStillTellsThatAPasswordIsSaved) {
    const KeyringStore store;
    store.store("srv03", 3389, "anna", "kept");
    lock_default_collection();
    // Nothing here can ask the user to open the keyring: the existence is still known.
    EXPECT_EQ(store.has_password("srv03", 3389, "anna"), true);
    EXPECT_EQ(store.has_password("srv03", 3389, "bao"), false);
    // Nobody can open it here (no display for the prompt): the password is absent, at once.
    EXPECT_EQ(store.password("srv03", 3389, "anna"), std::nullopt);
}

} // namespace
} // namespace halvex::freerdp
