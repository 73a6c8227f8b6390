// A realistic message history ("msg.db") for benchmarks of the history
// service and of the windows that show it.
//
// The generated history: 1,000,000 messages in 200 conversations (one of
// 200,000, the rest falling off; 20 of them teams), two years of times,
// bodies of 1-12 pieces mixing Chinese text, English words, numbers,
// punctuation, emoticons, pictures and links, 1% file-transfer rows, ~1.5%
// unread (most of them among the last 25,000). 40% of the messages are the
// account's own. Some phrases are sown at fixed rates so that the searched
// keywords (HistoryKeywords()) have known hit counts; "deadbeef" appears
// only inside picture markup. The same account, key and count always give
// the same bytes of history.
//
// The file holds the history tables with their three indexes only (the
// plain schema); the history service adds its own on first open.
//
// Threads: any; the cached files may be asked for by many threads and
// processes at once.
#ifndef BENCH_KIT_MESSAGE_HISTORY_H_
#define BENCH_KIT_MESSAGE_HISTORY_H_

#include <string>
#include <vector>

namespace zem_bench {

constexpr int kHistoryMessages = 1000000;
// The history of the window tests that page and search a big conversation
// but are not about a million rows: the same mix, a tenth of the rows (the
// big conversation 20,000).
constexpr int kWindowTestHistoryMessages = 100000;
constexpr int kHistoryConversations = 200;
constexpr int kHistoryTeams = 20;

// Conversation |c| of the history: "team000".."team019", then
// "user020@demo.zem".."user199@demo.zem".
std::string HistoryConversationId(int c);
// The conversation that holds a fifth of the messages ("user020@demo.zem").
std::string HistoryBigConversation();

// The searched keywords: phrases sown at rates from 0.03% to 0.1% of the
// messages, one inside a word, one in another case, one only inside markup,
// a frequent character, and last the 10% phrase (about 100,000 hits).
const std::vector<std::string>& HistoryKeywords();

// Writes a new history of |messages| messages for |account| (the sender of
// the own messages) into |path|, encrypted with |user_key| as the client
// keys a user's "msg.db". False on any failure; |path| must not exist.
bool GenerateMessageHistory(const std::string& path, const std::string& account,
                            const std::string& user_key, int messages = kHistoryMessages);

// The same history, made once and kept for later runs under $ZEM_BENCH_DIR
// (or the temporary folder) in "zem-msg-history-v1/"; the path of the file,
// or "" when it could not be made (the reason on stderr). The file is shared
// by every benchmark and test that asks for the same account, key and count:
// copy it before changing it.
//
// Right by construction, also with many processes asking at once: one
// process at a time checks or makes a cache folder's files (the others wait
// on the folder's "lock" file); a file is made under a name private to its
// process and renamed into place only when whole and flushed; a marker
// written after it ("<file>.sha256": its size and SHA-256) must match the
// file before it is used, and a file that fails the check (cut short,
// overwritten, left half made) is made again.
std::string CachedMessageHistory(const std::string& account, const std::string& user_key,
                                 int messages = kHistoryMessages);

// The same history as the history service leaves it after its first open
// (its added and full-text indexes built), made once beside it as
// "msg-indexed-2.db" (the number follows the service's indexes): a user's
// settled history rather than one waiting for its upgrade. Shared, locked and
// checked like the other: copy it before changing it.
std::string CachedIndexedMessageHistory(const std::string& account, const std::string& user_key,
                                        int messages = kHistoryMessages);

}  // namespace zem_bench

#endif  // BENCH_KIT_MESSAGE_HISTORY_H_
