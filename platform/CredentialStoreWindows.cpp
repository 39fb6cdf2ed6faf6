// The Windows Credential Manager behind the credential-store seam. Built only
// on Windows (see CMakeLists.txt): one generic credential per key, target
// name "<key>.<application identifier>", user name = the key, the secret as
// UTF-16 text.
#include "Platform.h"

#include "base/AppInfo.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace halvern::platform {

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call, given no buffer, returns the length
// needed, and the second fills a string of exactly that size. Empty input returns early, because
// the conversion reports a zero length as a failure.
std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The length is counted in wchar_t units, not bytes, and no terminator is needed; the two passes
// work as in widen.
std::string narrow(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
    return result;
}

// Must run straight after the failing call, before any other API call can overwrite the thread's
// last error.
std::string lastErrorText()
{
    return "Windows error " + std::to_string(GetLastError());
}

class CredentialManagerStore final : public native::ICredentialStore {
public:
    Result<void> set(const std::string& key, const std::string& value) override
    {
        auto target = widen(native::credentialTargetName(key));
        auto user = widen(key);
        auto secret = widen(value);
        // The pointers refer to the three local strings, so they stay valid only for the write
        // below.
        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.UserName = user.data();
        // The size is in bytes, with no terminator: "abc" gives 3 wide characters, so 6 bytes.
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
        // The credential outlives the logon session but is kept on this machine only.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0))
            return Error::failed("credential_store_set: " + lastErrorText());
        return {};
    }

    Result<std::optional<std::string>> get(const std::string& key) override
    {
        auto target = widen(native::credentialTargetName(key));
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            // A key that was never stored yields an empty optional, not an error.
            if (GetLastError() == ERROR_NOT_FOUND)
                return std::optional<std::string>();
            return Error::failed("credential_store_get: " + lastErrorText());
        }
        auto* blob = reinterpret_cast<const wchar_t*>(credential->CredentialBlob);
        // The blob has no terminator, so its length comes from the byte size: 6 bytes gives 3
        // characters.
        std::string value = narrow(blob, credential->CredentialBlobSize / sizeof(wchar_t));
        CredFree(credential);
        return std::optional<std::string>(std::move(value));
    }

    Result<void> remove(const std::string& key) override
    {
        auto target = widen(native::credentialTargetName(key));
        // Deleting an entry that does not exist counts as success.
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
            return Error::failed("credential_store_delete: " + lastErrorText());
        return {};
    }
};

} // namespace

std::unique_ptr<native::ICredentialStore> createCredentialStore() { return std::make_unique<CredentialManagerStore>(); }

} // namespace halvern::platform
