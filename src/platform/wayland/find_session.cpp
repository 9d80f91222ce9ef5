// A Wayland session nobody named: the caller's own compositor, found among the
// sockets of its runtime directory, as scripts started with a bare
// environment need. Only a compositor of the caller's own uid counts, as the
// kernel names the peer once connected; a socket whose compositor died
// refuses at once, and one that never answers is given up at its bound.
#include <algorithm>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/handle.h"
#include "platform/runtime_dir.h"
#include "platform/wayland/session.h"

using Listing = Handle<DIR, closedir>;

static bool IsCandidate(const std::string& name)
{
    const std::string lock = ".lock";
    return name.rfind("wayland-", 0) == 0 &&
           (name.size() < lock.size() ||
            name.compare(name.size() - lock.size(), lock.size(), lock) != 0);
}

// The names in sorted order, so that a refusal names them alike each run.
static std::vector<std::string> Candidates(const std::string& directory)
{
    std::vector<std::string> names;
    const Listing listing(opendir(directory.c_str()));
    if (listing == nullptr)
        return names;
    while (const dirent* entry = readdir(listing.get()))
        if (IsCandidate(entry->d_name))
            names.emplace_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

// The connection to the caller's compositor at path, once it has answered a
// round trip; null for a socket that is not one, another user's, or silent.
static Display Probe(const std::string& path, Deadline deadline)
{
    struct stat status {
    };
    if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return nullptr;
    const Deadline bound = std::min(deadline, std::chrono::steady_clock::now() + kProbeLimit);
    bool timedOut = false;
    int error = 0;
    Display display = ConnectPath(path, bound, &timedOut, &error);
    uid_t peer = 0;
    if (display == nullptr || !PeerUid(wl_display_get_fd(display.get()), &peer) ||
        peer != geteuid() || !RoundTrip(display.get(), bound))
        return nullptr;
    return display;
}

FoundSessions FindSessions(Deadline deadline)
{
    FoundSessions found;
    found.directory = RuntimeDirectory();
    if (found.directory.empty())
        return found;
    for (const std::string& name : Candidates(found.directory)) {
        if (MillisecondsLeft(deadline) == 0)
            break;
        const std::string path = found.directory + "/" + name;
        Display display = Probe(path, deadline);
        if (display == nullptr)
            continue;
        found.names.push_back(name);
        if (found.names.size() == 1) {
            found.display = std::move(display);
            found.path = path;
        } else {
            found.display.reset();
        }
    }
    return found;
}
