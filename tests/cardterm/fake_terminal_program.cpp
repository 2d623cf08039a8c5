/*
 * Serves automation objects to the library under test through C function tables: the provider's
 * Create, and each object's AddRef, Release and Invoke. All of them share one process-wide State
 * guarded by a single mutex. Create looks up the ProgID's creation mode and either refuses, blocks
 * until the next release round, or builds a self-owning FakeObject. Invoke logs the call, takes
 * the next scripted answer for its ProgID and dispid, and fills the result. The static
 * FakeTerminalProgram methods set modes and scripts, read the log and counts, and wake blocked
 * calls. Every wait uses the one condition variable, so changes a waiter checks are followed by
 * notify_all.
 */
#include "tests/cardterm/fake_terminal_program.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace {

constexpr std::int32_t kCreationRefused = static_cast<std::int32_t>(0x80080005u);  // CO_E_SERVER_EXEC_FAILURE
constexpr std::int32_t kHungCallFailed = static_cast<std::int32_t>(0x80010108u);   // RPC_E_DISCONNECTED

enum class Creation { Normal, Refused, Hangs };

// One instance is shared by every object and every control method, and each field is read or
// written only with mutex held.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Creation> creation;
    // Keyed by (ProgID, dispid); the deque's front is the next answer to give.
    std::map<std::pair<std::string, std::int32_t>, std::deque<FakeAnswer>> scripts;
    std::vector<std::string> log;
    int nextId = 1;
    int live = 0;
    int busy = 0;               // calls inside the provider
    unsigned releaseRound = 0;  // hung calls wait for the next round
};

// Objects keep the state alive, so that they can still be released after this library's statics
// are gone (a host may unload its libraries in any order at exit).
std::shared_ptr<State> TheState() {
    static const std::shared_ptr<State> state = std::make_shared<State>();
    return state;
}

struct FakeObject;
void AddRef(DlAutoObject* self);
void Release(DlAutoObject* self);
std::int32_t Invoke(DlAutoObject* self, std::int32_t dispid, std::int32_t kind, const DlAutoValue* args,
                    std::int32_t argc, DlAutoValue* result);
// Every object's base points here, so Fake() can tell this provider's objects from any other by
// comparing the table address.
const DlAutoObjectTable kTable = {&AddRef, &Release, &Invoke};

struct FakeObject {
    DlAutoObject base{&kTable};  // first: the provider's pointer is the object's address
    std::atomic<int> refs{1};
    int id = 0;
    std::string progId;
    std::shared_ptr<State> state;
    std::shared_ptr<FakeObject> self;  // the object owns itself until its last reference goes
};
// The reinterpret_cast between a FakeObject and its first member is valid only for standard
// layout, so a virtual function or a base class would break it.
static_assert(std::is_standard_layout_v<FakeObject>, "DlAutoObject* and FakeObject* must interconvert");

// Gives null for a null pointer or another provider's object, such as a foreign object passed as
// an argument, which Render then prints as "#foreign". AddRef, Release and Invoke are reached only
// through kTable and use the result unchecked.
FakeObject* Fake(DlAutoObject* object) {
    return object && object->table == &kTable ? reinterpret_cast<FakeObject*>(object) : nullptr;
}

// Result texts stay valid until the next call on the calling thread (the layer copies at once).
thread_local std::string t_resultText;

// Formats one argument for the log: (true, 5, "ab") becomes true, 5, "ab" with the text quoted, a
// null text becomes "", and an unknown type becomes empty.
std::string Render(const DlAutoValue& v) {
    switch (v.type) {
        case DL_AUTO_BOOL: return v.boolean ? "true" : "false";
        case DL_AUTO_INT: return std::to_string(v.integer);
        case DL_AUTO_TEXT: return "\"" + std::string(v.text ? v.text : "") + "\"";
        case DL_AUTO_OBJECT: {
            const FakeObject* o = Fake(v.object);
            return o ? "#" + std::to_string(o->id) : "#foreign";
        }
        default: return "empty";
    }
}

void AddRef(DlAutoObject* self) { Fake(self)->refs.fetch_add(1); }

void Release(DlAutoObject* self) {
    FakeObject* object = Fake(self);
    // fetch_sub returns the count before lowering it, so only the call that takes it from 1 to 0
    // goes on; from 2 it returns 2 and the object stays.
    if (object->refs.fetch_sub(1) != 1) return;
    // A local owner of State keeps it alive when the object and its own pointer to State are
    // destroyed below.
    const std::shared_ptr<State> state = object->state;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->log.push_back("#" + std::to_string(object->id) + " destroyed");
        --state->live;
    }
    // Wakes WaitForLiveObjects, which checks the lowered live count.
    state->changed.notify_all();
    // Once self is moved out, `last` is the only owner, so the object dies when the function
    // returns and must not be touched after this line.
    std::shared_ptr<FakeObject> last = std::move(object->self);  // destroys the object here
}

// Waits, with the lock held, until the test lets hung calls go.
void Hang(State& state, std::unique_lock<std::mutex>& lock) {
    // A hung call ends only when the round changes after it began, so a spurious wake-up or an
    // unrelated notify does not free it. A hang that starts after a release waits for the
    // following one.
    const unsigned round = state.releaseRound;
    state.changed.wait(lock, [&] { return state.releaseRound != round; });
}

// Logs, for example, object 2 calling method 3 with 5 and "x" as #2.call 3 (5, "x"). A put with
// other than one argument logs "?".
std::int32_t Invoke(DlAutoObject* self, std::int32_t dispid, std::int32_t kind, const DlAutoValue* args,
                    std::int32_t argc, DlAutoValue* result) {
    FakeObject* object = Fake(self);
    State& state = *object->state;
    std::unique_lock<std::mutex> lock(state.mutex);
    // Raised before any hang, so WaitUntilIdle counts a hung call as busy until it is released.
    ++state.busy;
    std::string line = "#" + std::to_string(object->id);
    if (kind == DL_AUTO_METHOD) {
        line += ".call " + std::to_string(dispid) + " (";
        for (std::int32_t i = 0; i < argc; ++i) line += (i ? ", " : "") + Render(args[i]);
        line += ")";
    } else if (kind == DL_AUTO_PROPERTY_GET) {
        line += ".get " + std::to_string(dispid);
    } else {
        line += ".put " + std::to_string(dispid) + " " + (argc == 1 ? Render(args[0]) : "?");
    }
    state.log.push_back(line);

    FakeAnswer answer = kind == DL_AUTO_METHOD ? FakeAnswer::Bool(true) : FakeAnswer::Empty();
    const auto it = state.scripts.find({object->progId, dispid});
    if (it != state.scripts.end() && !it->second.empty()) {
        answer = it->second.front();
        // Pops only while more than one answer is left, so the script {A, B} answers A, B, B, B.
        if (it->second.size() > 1) it->second.pop_front();
    }

    std::int32_t status = 0;
    *result = DlAutoValue{};
    if (answer.kind == FakeAnswer::Kind::Hang) {
        // The wait releases the mutex, so other calls and the control methods go on while this one
        // hangs. After release it reports kHungCallFailed with an empty result.
        Hang(state, lock);
        status = kHungCallFailed;
    } else if (answer.kind == FakeAnswer::Kind::Fail) {
        status = answer.failure;
        if (!answer.text.empty()) {
            // The text lives in this thread's buffer, so its pointer stays valid until the next
            // call on the same thread overwrites it.
            t_resultText = answer.text;
            result->type = DL_AUTO_TEXT;
            result->text = t_resultText.c_str();
        }
    } else if (kind != DL_AUTO_PROPERTY_PUT) {
        result->type = answer.type;
        result->boolean = answer.boolean;
        result->integer = answer.integer;
        if (answer.type == DL_AUTO_TEXT) {
            t_resultText = answer.text;
            result->text = t_resultText.c_str();
        }
    }
    --state.busy;
    // Unlocked before notifying, so woken waiters can take the mutex at once.
    lock.unlock();
    state.changed.notify_all();
    return status;
}

// The first parameter is ignored. A refused creation returns at once with *out null and busy
// untouched; a hanging one counts as busy while it waits.
std::int32_t Create(void*, const char* progId, DlAutoObject** out) {
    *out = nullptr;
    const std::shared_ptr<State> state = TheState();
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto mode = state->creation.find(progId);
    if (mode != state->creation.end() && mode->second != Creation::Normal) {
        state->log.push_back(std::string("create ") + progId +
                             (mode->second == Creation::Refused ? " refused" : " hangs"));
        if (mode->second == Creation::Refused) return kCreationRefused;
        ++state->busy;
        Hang(*state, lock);
        --state->busy;
        lock.unlock();
        state->changed.notify_all();
        return kHungCallFailed;
    }
    auto object = std::make_shared<FakeObject>();
    object->id = state->nextId++;
    object->progId = progId;
    object->state = state;
    // The object's own reference is its only lasting owner once the local pointer goes at return,
    // and it keeps the object alive until Release drops refs to zero.
    object->self = object;
    ++state->live;
    state->log.push_back(std::string("create ") + progId + " #" + std::to_string(object->id));
    *out = &object->base;
    return 0;
}

const DlAutoProvider kProvider = {nullptr, &Create};

}  // namespace

// live is not touched, so objects created before a Reset still count. Because nextId starts again,
// a new object may share its number with one still alive.
void FakeTerminalProgram::Reset() {
    const std::shared_ptr<State> state = TheState();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->creation.clear();
        state->scripts.clear();
        state->log.clear();
        state->nextId = 1;
        ++state->releaseRound;
    }
    state->changed.notify_all();
}

void FakeTerminalProgram::RefuseCreation(const std::string& progId) {
    const std::shared_ptr<State> state = TheState();
    std::lock_guard<std::mutex> lock(state->mutex);
    // The latest setting for a ProgID wins; only Reset clears it.
    state->creation[progId] = Creation::Refused;
}

void FakeTerminalProgram::HangCreation(const std::string& progId) {
    const std::shared_ptr<State> state = TheState();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->creation[progId] = Creation::Hangs;
}

void FakeTerminalProgram::Script(const std::string& progId, std::int32_t dispid, std::vector<FakeAnswer> answers) {
    const std::shared_ptr<State> state = TheState();
    std::lock_guard<std::mutex> lock(state->mutex);
    // Replaces any earlier script for that pair. An empty vector leaves the deque empty, so the
    // default answers apply.
    state->scripts[{progId, dispid}] = std::deque<FakeAnswer>(answers.begin(), answers.end());
}

std::vector<std::string> FakeTerminalProgram::Log() {
    const std::shared_ptr<State> state = TheState();
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->log;
}

void FakeTerminalProgram::ClearLog() {
    const std::shared_ptr<State> state = TheState();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->log.clear();
}

int FakeTerminalProgram::LiveObjects() {
    const std::shared_ptr<State> state = TheState();
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->live;
}

void FakeTerminalProgram::WaitForLiveObjects(int count) {
    const std::shared_ptr<State> state = TheState();
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate is checked again on each notify, and each Release notifies after lowering
    // live.
    state->changed.wait(lock, [&] { return state->live == count; });
}

void FakeTerminalProgram::WaitUntilIdle() {
    const std::shared_ptr<State> state = TheState();
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] { return state->busy == 0; });
}

void FakeTerminalProgram::ReleaseHungCalls() {
    const std::shared_ptr<State> state = TheState();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Frees every call hanging now; later hangs wait for the next round.
        ++state->releaseRound;
    }
    state->changed.notify_all();
}

const DlAutoProvider* FakeTerminalProgram::Provider() { return &kProvider; }

// The exported C entry point gives the same provider as Provider().
extern "C" const DlAutoProvider* DlAutomationProvider(void) { return &kProvider; }
