// Test tool: gives a key under HKEY_CURRENT_USER (the path, the first argument)
// a DACL that lets everyone read it and nobody change it; with --allow, one
// that lets everyone do everything again. Access checks bind administrators
// too; only the key's owner keeps the right to change the DACL back.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count < 2 || count > 3 || (count == 3 && std::wcscmp(args[2], L"--allow") != 0)) {
    std::fprintf(stderr, "usage: denykey KEY [--allow]\n");
    return 2;
  }
  const bool allow = count == 3;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, args[1], 0, WRITE_DAC, &key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "denykey: cannot open the key (%ld)\n", static_cast<long>(status));
    return 1;
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  alignas(DWORD) BYTE aclBytes[256];
  auto* acl = reinterpret_cast<PACL>(aclBytes);
  SECURITY_DESCRIPTOR descriptor;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) ||
      !InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, allow ? KEY_ALL_ACCESS : KEY_READ, everyone) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
    std::fprintf(stderr, "denykey: cannot build the DACL (%lu)\n", GetLastError());
    return 1;
  }
  status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
  FreeSid(everyone);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "denykey: cannot set the DACL (%ld)\n", static_cast<long>(status));
    return 1;
  }
  std::puts(allow ? "allowed" : "denied");
  return 0;
}
