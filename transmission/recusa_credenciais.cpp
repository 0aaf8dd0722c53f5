/*
 * Extracts the service's words from an HTTP reply, words the credential refusal shown to the host,
 * and remembers each company's latest refusal. The memory is one process-wide map guarded by one
 * mutex, keyed by application folder, company number and environment. Entries stay until they are
 * overwritten or esqueceRecusaCredenciais removes them.
 */
#include "transmission/recusa_credenciais.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/documento_json.h"
#include "foundation/mascara_segredos.h"

namespace {

const size_t TEXTO_MAXIMO = 300;

// Printable text on one line, cut at a whole character.
std::string umaLinha(const std::string& t) {
    // Control bytes become spaces and runs of spaces shrink to one, so "a", CR, LF, "b" gives "a
    // b". The unsigned cast keeps accented UTF-8 bytes from comparing as negative and being
    // blanked.
    std::string r;
    for (char c : t) {
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
        if (c == ' ' && (r.empty() || r.back() == ' ')) continue;
        r += c;
    }
    while (!r.empty() && r.back() == ' ') r.pop_back();
    if (r.size() > TEXTO_MAXIMO) {
        // Steps back over UTF-8 continuation bytes: if a two-byte character starts at 299, the cut
        // falls at 299, not through its middle.
        size_t fim = TEXTO_MAXIMO;
        while (fim > 0 && ((unsigned char)r[fim] & 0xC0) == 0x80) fim--;
        r = r.substr(0, fim) + "...";
    }
    return r;
}

// Allocated once and never destroyed, like the map, so both stay usable while other static objects
// are being torn down at exit.
std::mutex& trava() {
    static std::mutex* m = new std::mutex();
    static const bool refeita = recriaSempreNoFilho(*m);
    (void)refeita;
    return *m;
}

std::map<std::string, RecusaCredenciais>& registro() {
    static auto* r = new std::map<std::string, RecusaCredenciais>();
    return *r;
}

// One company of one company register: the application folder is part of its name.
std::string chave(const char* numeroCadastro, int ambiente) {
    const char* app = diretorios().aplicacao();
    return std::string(app ? app : "") + "|" + (numeroCadastro ? numeroCadastro : "") + "|" + std::to_string(ambiente);
}

}  // namespace

std::string textoServicoHTTP(const char* corpo) {
    if (!corpo || !*corpo) return std::string();
    // Secrets go before anything else, so neither the JSON member nor the plain body can carry one
    // out.
    const std::string limpo = apagaSegredos(corpo);
    if (DocumentoJSON::aninhamentoAceitavel(limpo.c_str())) {
        // Exceptions are off: invalid JSON gives a value that is not an object, and the body is
        // then treated as plain text.
        const nlohmann::json j = nlohmann::json::parse(limpo, nullptr, false);
        if (j.is_object()) {
            // The first non-empty string in this order wins: with both "error" and "message"
            // present, "message" is returned.
            for (const char* membro : {"message", "Message", "mensaje", "Mensaje", "error_description", "error"}) {
                auto m = j.find(membro);
                if (m != j.end() && m->is_string() && !m->get<std::string>().empty())
                    return umaLinha(m->get<std::string>());
            }
        }
    }
    // An HTML page says nothing a host can use.
    if (limpo.find('<') != std::string::npos) return std::string();
    return umaLinha(limpo);
}

std::string textoRecusaCredenciais(const RecusaCredenciais& r, const char* numeroCadastro, bool espanhol) {
    const std::string empresa = numeroCadastro && *numeroCadastro ? numeroCadastro : "?";
    std::string codigo = (r.http ? "HTTP " : "código ") + std::to_string(r.codigo);
    // Flattened again, because the caller may have filled texto from another source.
    if (!r.texto.empty()) codigo += " \"" + umaLinha(r.texto) + "\"";
    std::string onde;
    if (espanhol) {
        onde = r.onde == RecusaCredenciais::LOGIN ? "en el inicio de sesión en " : "en el envío a ";
        return "Credenciales rechazadas por el servicio Kovrena: " + codigo + " " + onde + r.endereco +
               "; revise la clave de acceso y la clave de partner de la empresa " + empresa +
               " (KovrenaFramework_ConfigurarKovrena)";
    }
    onde = r.onde == RecusaCredenciais::LOGIN ? "no login em " : "no envio a ";
    return "Credenciais recusadas pelo serviço Kovrena: " + codigo + " " + onde + r.endereco +
           "; confira a chave de acesso e a chave de parceiro da empresa " + empresa +
           " (KovrenaFramework_ConfiguraKovrena)";
}

void registraRecusaCredenciais(const char* numeroCadastro, int ambiente, const RecusaCredenciais& r) {
    std::lock_guard<std::mutex> l(trava());
    // Replaces an earlier refusal of the same company, so only the latest is kept.
    registro()[chave(numeroCadastro, ambiente)] = r;
}

void esqueceRecusaCredenciais(const char* numeroCadastro, int ambiente) {
    std::lock_guard<std::mutex> l(trava());
    registro().erase(chave(numeroCadastro, ambiente));
}

bool recusaCredenciaisRegistrada(const char* numeroCadastro, int ambiente, RecusaCredenciais* r) {
    std::lock_guard<std::mutex> l(trava());
    auto i = registro().find(chave(numeroCadastro, ambiente));
    if (i == registro().end()) return false;
    // Copied while the lock is held, so the caller never refers into the map. r may be NULL to ask
    // only whether a refusal exists.
    if (r) *r = i->second;
    return true;
}
