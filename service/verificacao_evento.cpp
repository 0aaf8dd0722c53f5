/*
 * Decides whether a Paraguayan event may leave and answers with the first cause of refusal in
 * Spanish, or an empty string when there is none. The entry point at the end reads the kind of
 * event, insists on the matching group being an object and hands that group to one of two
 * checkers. A cancellation is judged from its text alone, while a voided range is also looked up
 * in the ledger, so its answer can change as numbers are issued. The checks run from shape to
 * meaning, and the later ones rely on the earlier having passed.
 */
#include "service/verificacao_evento.h"

#include <stdlib.h>

#include <vector>

#include "foundation/digitos.h"
#include "ledger/controle_sequencial.h"
#include "ledger/livro_numeros.h"

namespace {

using nlohmann::json;

// A member as the host wrote it, for a message: a text as it is, anything
// else as JSON.
std::string escrito(const json& v) {
    // The replace handler matters: by default dump() throws on invalid UTF-8, and a refusal
    // message must not end in an exception.
    return v.is_string() ? "\"" + v.get<std::string>() + "\"" : v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A number written as one or as its digits; -1 when it is neither (or too
// long to be a document's).
long long inteiro(const json& v) {
    // Goes before the signed test because nlohmann::json counts unsigned values as integers too,
    // and a huge one would turn negative in a long long. The ceiling is twelve digits, the same as
    // for text below.
    if (v.is_number_unsigned()) {
        const unsigned long long n = v.get<unsigned long long>();
        return n > 999999999999ULL ? -1 : (long long)n;
    }
    if (v.is_number_integer()) return v.get<long long>() < 0 ? -1 : v.get<long long>();
    if (!v.is_string()) return -1;
    const std::string t = v.get<std::string>();
    // Twelve digits always fit a long long, so atoll cannot overflow. "007" gives 7, while "-5",
    // "1.0" and " 7" give -1.
    if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
    return atoll(t.c_str());
}

// An absent member and one that is neither text nor number both come back empty. The number 1
// becomes "1" and 1.5 becomes "1.5", which the digit checks then refuse for its point.
std::string textoDe(const json& grupo, const char* nome) {
    auto i = grupo.find(nome);
    if (i == grupo.end()) return std::string();
    if (i->is_string()) return i->get<std::string>();
    return i->is_number() ? i->dump() : std::string();
}

std::string recusaCancelacion(const json& grupo) {
    auto c = grupo.find("NumCDC");
    if (c == grupo.end()) return "EventoCancelacion no trae NumCDC (el CDC del DE a cancelar)";
    const std::string cdc = c->is_string() ? c->get<std::string>() : std::string();
    // A CDC sent as a JSON number is refused even if all digits, since 44 digits do not survive as
    // a number. An empty text passes here and is refused by the length check.
    if (!c->is_string() || cdc.find_first_not_of("0123456789") != std::string::npos)
        return "EventoCancelacion/NumCDC " + escrito(*c) + " no es un CDC: son 44 dígitos";
    if (cdc.size() != 44)
        return "EventoCancelacion/NumCDC \"" + cdc + "\" tiene " + std::to_string(cdc.size()) +
               " dígitos: el CDC tiene 44";
    // Same calculation as in DE::calculaCDC, including the % 10, so a CDC formed there passes
    // here.
    const int dv = CalcularModulo11(cdc.substr(0, 43).c_str(), 11) % 10;
    if (cdc[43] - '0' != dv)
        return "EventoCancelacion/NumCDC \"" + cdc + "\" termina en " + cdc.substr(43) +
               ", pero su dígito verificador (módulo 11 de los 43 primeros dígitos) es " + std::to_string(dv);
    return std::string();
}

std::string recusaInutilizacion(const json& grupo, const char* ruc, int ambiente) {
    const long long MAXIMO = (long long)ControleSequencialDE::NUMERO_MAXIMO;
    long long numeros[2] = {0, 0};
    const char* nomes[2] = {"NumDocumentoInicial", "NumDocumentoFinal"};
    for (int i = 0; i < 2; i++) {
        auto v = grupo.find(nomes[i]);
        if (v == grupo.end()) return std::string("EventoInutilizacion no trae ") + nomes[i];
        numeros[i] = inteiro(*v);
        // inteiro() answers -1 for what it cannot read, so the lower bound refuses "abc" as well
        // as 0.
        if (numeros[i] < 1 || numeros[i] > MAXIMO)
            return std::string("EventoInutilizacion/") + nomes[i] + " " + escrito(*v) +
                   " no es un número de documento: va de 1 a 9999999";
    }
    // Equal ends are accepted: 5 to 5 voids the single number 5.
    if (numeros[0] > numeros[1])
        return "EventoInutilizacion/NumDocumentoInicial " + std::to_string(numeros[0]) +
               " es mayor que NumDocumentoFinal " + std::to_string(numeros[1]) +
               ": el rango va del número menor al mayor";
    // The series the range belongs to: without these the ledger cannot be
    // asked, nor the SET tell which numbers are meant.
    const std::string timbrado = textoDe(grupo, "NumTimbrado"), estabelecimento = textoDe(grupo, "CodEstablecimiento"),
                      ponto = textoDe(grupo, "CodPuntoExpedicion"), serie = textoDe(grupo, "DescSerie");
    // DescSerie is left out on purpose of this loop's rule: it may be empty or hold letters.
    for (const auto& p : {std::make_pair("NumTimbrado", &timbrado), std::make_pair("CodEstablecimiento", &estabelecimento),
                          std::make_pair("CodPuntoExpedicion", &ponto)})
        if (p.second->empty() || p.second->find_first_not_of("0123456789") != std::string::npos)
            return std::string("EventoInutilizacion/") + p.first + " " +
                   (grupo.contains(p.first) ? escrito(grupo[p.first]) : std::string("(ausente)")) +
                   " no es válido: son dígitos";
    const std::string chave =
        chaveSerieDE(ruc, estabelecimento.c_str(), ponto.c_str(), timbrado.c_str(), ambiente, serie.c_str());
    const std::string faixa = "del " + std::to_string(numeros[0]) + " al " + std::to_string(numeros[1]);
    std::vector<LinhaLivro> linhas;
    if (chave.empty()) return std::string();
    // A failed read refuses the event, since it says nothing about whether the range is free; only
    // a successful read with no lines lets it go.
    if (!livroDocumentosNaFaixa(chave, numeros[0], numeros[1], &linhas))
        return "no se pudo leer el registro de números para verificar que el rango " + faixa +
               " no cubre un DE emitido (intente de nuevo)";
    if (linhas.empty()) return std::string();
    const LinhaLivro& l = linhas.front();
    return "EventoInutilizacion " + faixa + (serie.empty() || serie == "00" ? std::string() : " de la serie " + serie) +
           " cubre el número " + std::to_string(l.numero) + ", que es de un DE emitido" +
           (l.chaveConsulta.empty() ? std::string() : " (CDC " + l.chaveConsulta + ")") +
           ": un número usado no se inutiliza, el DE se cancela";
}

}  // namespace

// A null ruc is passed on as empty text. An event that is not a JSON object has no members to
// find, so it is refused as having no CodTipoEvento.
std::string recusaDoEventoPY(const json& evento, const char* ruc, int ambiente) {
    const long long tipo = evento.contains("CodTipoEvento") ? inteiro(evento["CodTipoEvento"]) : -1;
    const char* grupoEsperado = tipo == 1 ? "EventoCancelacion" : tipo == 2 ? "EventoInutilizacion" : nullptr;
    if (!grupoEsperado)
        return "CodTipoEvento " + (evento.contains("CodTipoEvento") ? escrito(evento["CodTipoEvento"]) : "(ausente)") +
               " no es un tipo de evento conocido: 1 (cancelación) o 2 (inutilización)";
    auto datos = evento.find("DatosEventoEspecifico");
    // The order of these tests counts: operator[] on a const json needs an existing key, so
    // contains() must come before it.
    if (datos == evento.end() || !datos->is_object() || !datos->contains(grupoEsperado) ||
        !(*datos)[grupoEsperado].is_object())
        return "CodTipoEvento " + std::to_string(tipo) + " pide el grupo DatosEventoEspecifico/" + grupoEsperado;
    const json& grupo = (*datos)[grupoEsperado];
    return tipo == 1 ? recusaCancelacion(grupo) : recusaInutilizacion(grupo, ruc ? ruc : "", ambiente);
}
