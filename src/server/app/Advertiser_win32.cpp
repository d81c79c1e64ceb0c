#include <windows.h>

#include "platform/SharedLibrary.h"
#include "platform/WideText.h"
#include "protocol/ServiceRecord.h"
#include "server/app/Advertiser.h"

namespace zelnor {

namespace {

// dnsapi's DNS-SD registration (Windows 10 1809 and later), declared here as
// the system's headers lay it out, so that the server builds against older
// headers and starts on older systems, which lack the calls.
struct TDnsServiceInstance {
  PWSTR InstanceName;
  PWSTR HostName;
  DWORD* Ip4Address;
  void* Ip6Address;
  WORD Port;
  WORD Priority;
  WORD Weight;
  DWORD PropertyCount;
  PWSTR* Keys;
  PWSTR* Values;
  DWORD InterfaceIndex;
};
typedef void(WINAPI* TRegisterComplete)(DWORD status, void* context, TDnsServiceInstance* instance);
struct TDnsServiceRegisterRequest {
  ULONG Version;
  ULONG InterfaceIndex;
  TDnsServiceInstance* ServiceInstance;
  TRegisterComplete RegisterCompletionCallback;
  void* QueryContext;
  HANDLE Credentials;
  BOOL UnicastEnabled;
};
typedef TDnsServiceInstance*(WINAPI* TConstructInstance)(PCWSTR service, PCWSTR host, DWORD* ip4, void* ip6,
                                                         WORD port, WORD priority, WORD weight, DWORD count,
                                                         PCWSTR* keys, PCWSTR* values);
typedef DWORD(WINAPI* TRegister)(TDnsServiceRegisterRequest* request, void* cancel);
typedef void(WINAPI* TFreeInstance)(TDnsServiceInstance* instance);

constexpr ULONG DnsQueryRequestVersion1 = 1;
constexpr DWORD DnsRequestPending = 9506;

// How long a withdrawal waits for the system to finish with the record before
// freeing it; the system works on it after DnsServiceDeRegister returns.
constexpr DWORD WithdrawWaitMs = 2000;

// What the completion callback needs: the call that frees the copy of the
// record it is handed, and the event a withdrawal waits on.
struct TCompletion {
  TFreeInstance Free = nullptr;
  HANDLE Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~TCompletion() {
    if (Done) CloseHandle(Done);
  }
};

std::wstring ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return L"zelnor";
  return std::wstring(name, size);
}

void WINAPI Registered(DWORD, void*, TDnsServiceInstance* instance);

}  // namespace

struct TAdvertiser::TImpl {
  TAdvertiseSettings Settings;
  std::vector<std::string> Txt;
  TLog Log;
  TSharedLibrary DnsApi;
  TConstructInstance Construct = nullptr;
  TRegister Register = nullptr;
  TRegister DeRegister = nullptr;
  TFreeInstance Free = nullptr;
  TDnsServiceInstance* Instance = nullptr;
  TDnsServiceRegisterRequest Request{};
  TCompletion Completion;

  bool LoadCalls() {
    if (!DnsApi.Load("dnsapi.dll")) return false;
    Construct = reinterpret_cast<TConstructInstance>(DnsApi.Function("DnsServiceConstructInstance"));
    Register = reinterpret_cast<TRegister>(DnsApi.Function("DnsServiceRegister"));
    DeRegister = reinterpret_cast<TRegister>(DnsApi.Function("DnsServiceDeRegister"));
    Free = reinterpret_cast<TFreeInstance>(DnsApi.Function("DnsServiceFreeInstance"));
    Completion.Free = Free;
    return Construct && Register && DeRegister && Free;
  }

  // The whole service again: the system has no call that changes a TXT
  // record alone.
  void Announce() {
    const std::wstring host = ComputerName();
    const std::wstring name = Settings.Name.empty() ? host : Utf16(Settings.Name);
    const std::wstring service = name + L"." + Utf16(protocol::ServiceType) + L"." + Utf16(protocol::ServiceDomain);
    const std::wstring hostName = host + L"." + Utf16(protocol::ServiceDomain);
    std::vector<std::wstring> keys, values;
    for (const std::string& entry : Txt) {
      const size_t equals = entry.find('=');
      keys.push_back(Utf16(entry.substr(0, equals)));
      values.push_back(equals == std::string::npos ? L"" : Utf16(entry.substr(equals + 1)));
    }
    std::vector<PCWSTR> keyPointers, valuePointers;
    for (size_t index = 0; index < keys.size(); ++index) {
      keyPointers.push_back(keys[index].c_str());
      valuePointers.push_back(values[index].c_str());
    }
    Instance = Construct(service.c_str(), hostName.c_str(), nullptr, nullptr, Settings.Port, 0, 0,
                         static_cast<DWORD>(keys.size()), keyPointers.data(), valuePointers.data());
    if (!Instance) {
      Log("not advertised: the system could not make the service record");
      return;
    }
    Request = {DnsQueryRequestVersion1, 0, Instance, &Registered, &Completion, nullptr, FALSE};
    const DWORD status = Register(&Request, nullptr);
    if (status != DnsRequestPending) Log("not advertised: DnsServiceRegister failed (" + std::to_string(status) + ")");
    else Log("advertised as '" + Utf8(name) + "' (" + std::string(protocol::ServiceType) + ")");
  }

  void Withdraw() {
    if (!Instance) return;
    ResetEvent(Completion.Done);
    if (DeRegister(&Request, nullptr) == DnsRequestPending && Completion.Done)
      WaitForSingleObject(Completion.Done, WithdrawWaitMs);
    Free(Instance);
    Instance = nullptr;
  }
};

namespace {

// Registration and its withdrawal end here. The copy of the record the system
// hands over is ours to free; the advertiser's own record is freed by the
// withdrawal once the system is done with it.
void WINAPI Registered(DWORD, void* context, TDnsServiceInstance* instance) {
  TCompletion& completion = *static_cast<TCompletion*>(context);
  if (instance) completion.Free(instance);
  if (completion.Done) SetEvent(completion.Done);
}

}  // namespace

TAdvertiser::TAdvertiser(TAdvertiseSettings settings, std::vector<std::string> txt, TLog log)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Settings = std::move(settings);
  FImpl->Txt = std::move(txt);
  FImpl->Log = std::move(log);
  if (!FImpl->LoadCalls()) {
    FImpl->Log("not advertised: this system has no DNS-SD registration (DnsServiceRegister, Windows 10 1809 and "
               "later)");
    FImpl->Register = nullptr;
    return;
  }
  FImpl->Announce();
}

TAdvertiser::~TAdvertiser() {
  if (FImpl->Register) FImpl->Withdraw();
}

void TAdvertiser::Update(std::vector<std::string> txt) {
  if (txt == FImpl->Txt) return;
  FImpl->Txt = std::move(txt);
  if (!FImpl->Register) return;
  FImpl->Withdraw();
  FImpl->Announce();
}

}  // namespace zelnor
