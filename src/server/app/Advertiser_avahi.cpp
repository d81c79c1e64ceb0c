/*
 * Publishes the server's service through the Avahi daemon, driven by Avahi's threaded poll. The
 * client's state callback registers an entry group once the daemon runs, drops the group and logs
 * once when the daemon goes, and replaces the whole client after a bus failure. Group callbacks
 * handle name clashes by renaming and registering again. Update changes the TXT record of a group
 * that is already registered; otherwise the new entries wait for the next registration.
 */
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <sys/time.h>

#include "protocol/ServiceRecord.h"
#include "server/app/Advertiser.h"

namespace zelnor {

namespace {

// The interface that carries address (network byte order), for a server
// that listens on one address; AVAHI_IF_UNSPEC for every address or one
// no interface has.
AvahiIfIndex InterfaceOf(uint32_t address) {
  // Listening on every address lets Avahi announce on all interfaces, and a failed interface
  // listing falls back the same way.
  if (address == htonl(INADDR_ANY)) return AVAHI_IF_UNSPEC;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return AVAHI_IF_UNSPEC;
  AvahiIfIndex found = AVAHI_IF_UNSPEC;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr != address) continue;
    found = static_cast<AvahiIfIndex>(if_nametoindex(entry->ifa_name));
    break;
  }
  freeifaddrs(list);
  return found;
}

AvahiStringList* StringList(const std::vector<std::string>& txt) {
  AvahiStringList* list = nullptr;
  // Walks txt backwards because each avahi_string_list_add puts its string at the head, which
  // leaves the list in txt's order.
  for (auto entry = txt.rbegin(); entry != txt.rend(); ++entry) list = avahi_string_list_add(list, entry->c_str());
  return list;
}

}  // namespace

// The client and its entry group live on Avahi's poll thread; the main
// thread reaches them under the poll's lock. Avahi's callbacks run on that
// thread with the lock held.
struct TAdvertiser::TImpl {
  TAdvertiseSettings Settings;
  std::vector<std::string> Txt;
  TLog Log;
  AvahiIfIndex Interface = AVAHI_IF_UNSPEC;
  std::string Name;
  AvahiThreadedPoll* Poll = nullptr;
  AvahiClient* Client = nullptr;
  AvahiEntryGroup* Group = nullptr;
  // Set once the absence message is logged and cleared when the daemon runs, so each outage is
  // reported only once.
  bool ToldAbsent = false;

  TImpl(TAdvertiseSettings settings, std::vector<std::string> txt, TLog log)
      : Settings(std::move(settings)), Txt(std::move(txt)), Log(std::move(log)), Name(Settings.Name) {
    Interface = InterfaceOf(Settings.ListenAddress);
    Poll = avahi_threaded_poll_new();
    if (!Poll) {
      Log("not advertised: Avahi's event loop could not be made");
      return;
    }
    // The lock is taken even before the thread starts, because the client's callback can run
    // inside avahi_client_new and touch these members.
    avahi_threaded_poll_lock(Poll);
    NewClient();
    avahi_threaded_poll_unlock(Poll);
    avahi_threaded_poll_start(Poll);
  }

  ~TImpl() {
    if (!Poll) return;
    // Stopping the thread first means no callback runs while the client and the poll are freed.
    avahi_threaded_poll_stop(Poll);
    if (Client) avahi_client_free(Client);
    avahi_threaded_poll_free(Poll);
  }

  // A client that waits for the daemon rather than failing without one.
  void NewClient() {
    int error = 0;
    Client = avahi_client_new(avahi_threaded_poll_get(Poll), AVAHI_CLIENT_NO_FAIL, &ClientChanged, this, &error);
    // With AVAHI_CLIENT_NO_FAIL a missing daemon is not an error, so a null client here is some
    // other failure, and nothing retries it.
    if (!Client) Log(std::string("not advertised: ") + avahi_strerror(error));
  }

  static void ClientChanged(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<TImpl*>(self)->OnClient(client, state);
  }

  void OnClient(AvahiClient* client, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        // Stored here as well because this callback can arrive before avahi_client_new has
        // returned its result.
        Client = client;
        if (Name.empty()) Name = avahi_client_get_host_name(client);
        ToldAbsent = false;
        Register();
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The group's entries are withdrawn, and they go back in when the state returns to
        // running.
        if (Group) avahi_entry_group_reset(Group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        Forget();
        TellAbsent();
        break;
      case AVAHI_CLIENT_FAILURE:
        // The message bus itself went away: a new client, made once this
        // callback has returned, waits for it and the daemon to return.
        Forget();
        TellAbsent();
        // The client cannot be freed inside its own callback, so a zeroed timeval, a moment
        // already past, makes the replacement run on the poll loop's next turn.
        ScheduleNewClient();
        break;
    }
  }

  void ScheduleNewClient() {
    const AvahiPoll* api = avahi_threaded_poll_get(Poll);
    timeval now{};
    api->timeout_new(api, &now, &ReplaceClient, this);
  }

  static void ReplaceClient(AvahiTimeout* timeout, void* self) {
    TImpl& impl = *static_cast<TImpl*>(self);
    // The one-shot timeout is released here, since nothing else frees it.
    avahi_threaded_poll_get(impl.Poll)->timeout_free(timeout);
    if (impl.Client) avahi_client_free(impl.Client);
    impl.Client = nullptr;
    impl.NewClient();
  }

  void TellAbsent() {
    if (ToldAbsent) return;
    ToldAbsent = true;
    Log("not advertised yet: the Avahi daemon is not running; the service is registered when it starts");
  }

  // The daemon that held the group is gone, and the group with it.
  void Forget() {
    if (Group) avahi_entry_group_free(Group);
    Group = nullptr;
  }

  static void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    static_cast<TImpl*>(self)->OnGroup(group, state);
  }

  void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      Log("advertised as '" + Name + "' (" + std::string(protocol::ServiceType) + ")");
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      char* other = avahi_alternative_service_name(Name.c_str());
      Log("the name '" + Name + "' is taken on the network; advertising as '" + other + "'");
      Name = other;
      avahi_free(other);
      avahi_entry_group_reset(group);
      // Registers again under the new name, and a further clash repeats this same path.
      Register();
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      Log(std::string("not advertised: ") + avahi_strerror(avahi_client_errno(Client)));
    }
  }

  void Register() {
    if (!Client) return;
    // The group is made once and reused; Forget clears it when the daemon goes, so the next run
    // makes a fresh one.
    if (!Group) Group = avahi_entry_group_new(Client, &GroupChanged, this);
    if (!Group) {
      Log(std::string("not advertised: ") + avahi_strerror(avahi_client_errno(Client)));
      return;
    }
    AvahiStringList* list = StringList(Txt);
    const std::string type(protocol::ServiceType);
    // Publishes over IPv4 only, on the listen address's interface or on all of them, with the
    // default domain and host name.
    int error = avahi_entry_group_add_service_strlst(Group, Interface, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                     Name.c_str(), type.c_str(), nullptr, nullptr,
                                                     Settings.Port, list);
    avahi_string_list_free(list);
    if (error == AVAHI_ERR_COLLISION) {
      // A name clash found while adding takes the same rename path as a clash the group reports
      // later.
      OnGroup(Group, AVAHI_ENTRY_GROUP_COLLISION);
      return;
    }
    if (error >= 0) error = avahi_entry_group_commit(Group);
    if (error < 0) Log(std::string("not advertised: ") + avahi_strerror(error));
  }

  void Update(std::vector<std::string> txt) {
    if (txt == Txt) return;
    Txt = std::move(txt);
    // With no group yet, or an empty one, the stored entries are used by the next Register
    // instead.
    if (!Group || avahi_entry_group_is_empty(Group)) return;
    AvahiStringList* list = StringList(Txt);
    const std::string type(protocol::ServiceType);
    int error = avahi_entry_group_update_service_txt_strlst(Group, Interface, AVAHI_PROTO_INET,
                                                            AvahiPublishFlags(0), Name.c_str(), type.c_str(),
                                                            nullptr, list);
    avahi_string_list_free(list);
    if (error < 0) Log(std::string("advertisement not updated: ") + avahi_strerror(error));
  }
};

TAdvertiser::TAdvertiser(TAdvertiseSettings settings, std::vector<std::string> txt, TLog log)
    : FImpl(std::make_unique<TImpl>(std::move(settings), std::move(txt), std::move(log))) {}

TAdvertiser::~TAdvertiser() = default;

void TAdvertiser::Update(std::vector<std::string> txt) {
  // Without a poll the advertiser does nothing, not even store the entries.
  if (!FImpl->Poll) return;
  // The poll thread reads Txt and Group in its callbacks, so the change is made under the poll's
  // lock.
  avahi_threaded_poll_lock(FImpl->Poll);
  FImpl->Update(std::move(txt));
  avahi_threaded_poll_unlock(FImpl->Poll);
}

}  // namespace zelnor
