#ifndef KOVRENA_SERVICE_BARREIRA_H
#define KOVRENA_SERVICE_BARREIRA_H

#include <exception>
#include <type_traits>

// Logs an exception caught at a boundary (motivo NULL: not a std::exception).
// Never throws, even when the log itself cannot be written.
void logaExcecao(const char* onde, const char* motivo) noexcept;

// No exception may reach a C host (it would end the process): the body of an
// exported function runs behind this barrier, and whatever it throws is
// logged and turned into the function's failure result. falha is that
// result, or a callable that makes it (for results kept in a buffer).
template <typename Falha, typename Corpo>
auto barreira(const char* funcao, Falha falha, Corpo corpo) noexcept -> decltype(corpo()) {
    try {
        return corpo();
    } catch (const std::exception& e) {
        logaExcecao(funcao, e.what());
    } catch (...) {
        logaExcecao(funcao, nullptr);
    }
    if constexpr (std::is_invocable_v<Falha>)
        return falha();
    else
        return falha;
}

#endif
