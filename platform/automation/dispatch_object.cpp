/*
 * Carries out object creation and member calls for DispatchObject. Each operation packs its inputs
 * into a shared call record, hands CallRunner a lambda that holds that record, and reads status
 * and result only when the call came back in time. Otherwise the record, with its own references,
 * stays with the running helper and releases them when the helper ends. Guarded turns other
 * standard exceptions into AutomationError, and texts switch between Windows-1250 and UTF-8 at the
 * edges.
 */
#include "platform/automation/dispatch_object.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "platform/automation/automation_value.h"
#include "platform/automation/call_runner.h"
#include "platform/automation/provider_registry.h"
#include "platform/code_page.h"

namespace dl::platform {
namespace {

// One creation, shared by the caller and the helper thread that makes it. An object that arrives
// after the caller gave up is released when the last holder lets go.
struct CreateCall {
    const DlAutoProvider* provider = nullptr;
    std::string progId;
    std::int32_t status = 0;
    DlAutoObject* object = nullptr;

    CreateCall() = default;
    CreateCall(const CreateCall&) = delete;
    CreateCall& operator=(const CreateCall&) = delete;
    // Releases an object that arrived after the caller timed out; on success the caller nulls this
    // pointer first, so ownership passes to the DispatchObject.
    ~CreateCall() {
        if (object) object->table->release(object);
    }
};

// One invoke, shared by the caller and the helper thread that makes it. It holds its own
// references to the object and to an object argument, so that the caller may release them while
// a call that did not come back in time still runs.
struct InvokeCall {
    DlAutoObject* object = nullptr;
    std::int32_t dispid = 0;
    std::int32_t kind = 0;
    DlAutoValue argument{};
    int argc = 0;
    std::string argumentText;
    std::int32_t status = 0;
    AutomationValue result;

    InvokeCall() = default;
    InvokeCall(const InvokeCall&) = delete;
    InvokeCall& operator=(const InvokeCall&) = delete;
    // Drops the references taken in InvokeUnguarded; whichever side lets go last, the caller or a
    // late helper, runs this.
    ~InvokeCall() {
        if (argument.type == DL_AUTO_OBJECT && argument.object) argument.object->table->release(argument.object);
        if (object) object->table->release(object);
    }
};

void Hold(DlAutoObject* object) { object->table->add_ref(object); }

AutomationValue InvokeUnguarded(DlAutoObject* object, std::int32_t dispid, std::int32_t kind,
                                const DlAutoValue* argument, std::string argumentText) {
    if (!object) throw AutomationError(kAutoNoObject, "the automation object does not exist");
    auto call = std::make_shared<InvokeCall>();
    call->dispid = dispid;
    call->kind = kind;
    // The argument is copied into the record, and a text argument is pointed at the record's own
    // string, because the caller's buffer may be gone before a late call reads it.
    if (argument) {
        call->argument = *argument;
        call->argc = 1;
        call->argumentText = std::move(argumentText);
        if (argument->type == DL_AUTO_TEXT) call->argument.text = call->argumentText.c_str();
        if (argument->type == DL_AUTO_OBJECT) Hold(call->argument.object);
    }
    // This extra reference keeps the object alive if the caller releases its DispatchObject while
    // a timed-out call still uses it.
    Hold(object);
    call->object = object;

    const bool inTime = CallRunner::Run([call] {
        DlAutoValue out{};
        try {
            // argc is 0 or 1, so at most one argument is passed; out starts zeroed and goes
            // through TakeFrom, which drops any object reference it carries.
            call->status = call->object->table->invoke(call->object, call->dispid, call->kind,
                                                       call->argc ? &call->argument : nullptr, call->argc, &out);
            call->result = AutomationValue::TakeFrom(out);  // texts last only until the next call
        } catch (...) {                                     // a provider written in C++ that lets an exception out
            call->status = kAutoFailed;
        }
    });
    if (!inTime) throw AutomationError(kAutoTimeout, "the automation call did not come back in time");
    // A failing provider may return its message as a text result; that text becomes the error
    // description, otherwise a generic one is used.
    if (call->status != 0) {
        const std::string* text = std::get_if<std::string>(&call->result.Get());
        throw AutomationError(call->status, text && !text->empty() ? *text : "the automation call failed");
    }
    return std::move(call->result);
}

// Anything else that goes wrong on our side (memory) comes out through the same channel.
template <class F>
auto Guarded(F&& body) -> decltype(body()) {
    try {
        // AutomationError passes through unchanged, so provider codes and time-outs keep their
        // code; any other std::exception, such as bad_alloc, becomes kAutoOutOfResources.
        return body();
    } catch (const AutomationError&) {
        throw;
    } catch (const std::exception& e) {
        throw AutomationError(kAutoOutOfResources, e.what());
    }
}

AutomationValue Invoke(DlAutoObject* object, std::int32_t dispid, std::int32_t kind, const DlAutoValue* argument,
                       std::string argumentText = {}) {
    return Guarded([&] { return InvokeUnguarded(object, dispid, kind, argument, std::move(argumentText)); });
}

DispatchObject CreateUnguarded(const std::string& progId) {
    const DlAutoProvider* provider = ProviderRegistry::Instance().Find(progId);
    if (!provider) throw AutomationError(kAutoClassNotRegistered, "no provider for " + progId);
    auto call = std::make_shared<CreateCall>();
    call->provider = provider;
    call->progId = progId;
    const bool inTime = CallRunner::Run([call] {
        try {
            call->status = call->provider->create(call->provider->context, call->progId.c_str(), &call->object);
        } catch (...) {
            call->status = kAutoFailed;
        }
        if (call->status != 0 && call->object) {  // a failed creation hands out nothing
            call->object->table->release(call->object);
            call->object = nullptr;
        }
    });
    if (!inTime) throw AutomationError(kAutoTimeout, "creating " + progId + " did not come back in time");
    if (call->status != 0) throw AutomationError(call->status, "creating " + progId + " failed");
    // Success with a null object is still treated as a failure, so a DispatchObject returned from
    // here is never empty.
    if (!call->object) throw AutomationError(kAutoFailed, "creating " + progId + " gave no object");
    // exchange clears the record's pointer so that its destructor does not release the reference
    // now owned by the returned object.
    return DispatchObject::Attach(std::exchange(call->object, nullptr));
}

}  // namespace

DispatchObject::DispatchObject(DispatchObject&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}

DispatchObject& DispatchObject::operator=(DispatchObject&& other) noexcept {
    if (this != &other) {
        // The current reference is dropped before the other's is taken over, and self-assignment
        // is skipped so the held reference is not released.
        Release();
        m_object = std::exchange(other.m_object, nullptr);
    }
    return *this;
}

DispatchObject DispatchObject::Create(const std::string& progId) {
    return Guarded([&] { return CreateUnguarded(progId); });
}

DispatchObject DispatchObject::Attach(DlAutoObject* object) noexcept { return DispatchObject(object); }

void DispatchObject::Release() noexcept {
    if (DlAutoObject* object = std::exchange(m_object, nullptr)) object->table->release(object);
}

bool DispatchObject::CallMethod(std::int32_t dispid) {
    // The result is coerced with ToBool: no result gives false, an integer gives true when not 0,
    // and a text result throws kAutoTypeMismatch.
    return Invoke(m_object, dispid, DL_AUTO_METHOD, nullptr).ToBool();
}

bool DispatchObject::CallMethod(std::int32_t dispid, const DispatchObject& argument) {
    if (argument.IsEmpty()) throw AutomationError(kAutoNoObject, "the object argument does not exist");
    DlAutoValue value{};
    value.type = DL_AUTO_OBJECT;
    value.object = argument.m_object;
    return Invoke(m_object, dispid, DL_AUTO_METHOD, &value).ToBool();
}

void DispatchObject::PutText(std::int32_t dispid, std::string_view text) {
    DlAutoValue value{};
    value.type = DL_AUTO_TEXT;
    // The value's text pointer stays null here; InvokeUnguarded points it at its own copy of the
    // UTF-8 text.
    Invoke(m_object, dispid, DL_AUTO_PROPERTY_PUT, &value, Cp1250ToUtf8(text));
}

std::string DispatchObject::GetText(std::int32_t dispid) {
    return Utf8ToCp1250(Invoke(m_object, dispid, DL_AUTO_PROPERTY_GET, nullptr).ToText());
}

std::int32_t DispatchObject::GetInt32(std::int32_t dispid) {
    return Invoke(m_object, dispid, DL_AUTO_PROPERTY_GET, nullptr).ToInt32();
}

}  // namespace dl::platform
