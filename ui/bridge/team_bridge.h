// The team service's callbacks: team commands, received team messages
// (stored in the history first, then announced with their serial), own
// messages the server could not deliver (stored and announced with the
// failure text in front), and the results of a team search, a join and a
// block of a member.
//
// A message is dropped when the own membership accepts none (mode 3), when
// it accepts only administrators' (mode 1) and the sender is none (both
// logged), or when the own user has blocked the sender (silently).
//
// Threads: the callbacks run on the core thread (the team service calls
// them there) and read the team service's stored data directly. The
// notifications reach the GUI thread through PerformOnMainThread.
// AddTeamSyncCallback may be called from any thread.
#ifndef UI_BRIDGE_TEAM_BRIDGE_H_
#define UI_BRIDGE_TEAM_BRIDGE_H_

#include <cstdint>
#include <string>

class Property;
struct TeamCommandParam;
struct TeamMessageParam;
struct TeamSearchParam;
struct TeamUpdateUserParam;

void OnTeamCommand(const TeamCommandParam& param);
void OnTeamMessage(const TeamMessageParam& param);
void OnTeamSearchResult(const TeamSearchParam& param);
void OnTeamJoinResult(const TeamSearchParam& param);
void OnUpdateTeamUser(const TeamUpdateUserParam& param);

// Stores one team message as unread and writes the serial the insert gave
// it to |serial| (0 after a failed insert). False, with |serial| untouched,
// without the history or team service.
bool ReadTeamMessage(const std::string& team_id, const std::string& sender,
                     const Property& message, int64_t* serial);

// TeamHelper addTeamSyncCallback: OnTeamCommand and OnTeamMessage become
// the team service's callbacks. False without the service.
bool AddTeamSyncCallback();

#endif  // UI_BRIDGE_TEAM_BRIDGE_H_
