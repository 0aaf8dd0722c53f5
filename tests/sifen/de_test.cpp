/*
 * Exercises the identification of a DE and what rests on it: numeraEPreencheDadosNF reads and
 * completes the request, optionally reserves a number, and calculaCDC then builds the 44-digit
 * key. Check digits are confirmed by a separate Python calculation, and random codes are pinned or
 * made to fail through the nfceBytesAleatorios hook. Numbering runs against a sequence database,
 * where a reserved number returns when its DE is destroyed unless it was confirmed, so the
 * lifetime of each DE matters. Refusals are expected as -1 or 999, with an empty CDC.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/controle_contingencia.h"
#include "foundation/documento_json.h"
#include "ledger/controle_sequencial.h"
#include "sifen/de.h"
#include "teste_de.h"

namespace {

using nlohmann::json;

// A request with the identification of the public manual's example.
json requisicao() {
    // Complete enough to be identified as it stands; each test changes or erases just the keys it
    // is about. Receptor and Totales start empty so that the completion step has something to
    // fill.
    return json{{"EnvioPY",
                 {{"IdDocumento",
                   {{"CodTipoDocumento", "1"},
                    {"NumTimbrado", "12345678"},
                    {"CodEstablecimiento", "001"},
                    {"CodPuntoExpedicion", "001"},
                    {"NumDocumento", "6"},
                    {"FechEmision", "2021-11-29T10:11:12"},
                    {"CodTipoEmision", "1"}}},
                  {"Emisor",
                   {{"NumRUCEmisor", "80069563"},
                    {"NumRucDigitoVerificadorEmisor", "1"},
                    {"CodTipoContribuyenteEmisor", "1"}}},
                  {"Receptor", json::object()},
                  {"Totales", json::object()}}}};
}

std::string python(const std::string& programa) {
    // The program sits between single quotes for the shell, so it must not contain one itself;
    // text inside it uses double quotes.
    std::string c = "python3 -c '" + programa + "'";
    std::string r;
    FILE* p = popen(c.c_str(), "r");
    char b[256];
    size_t n;
    while ((n = fread(b, 1, sizeof(b), p)) > 0) r.append(b, n);
    // Trailing newlines are dropped, so a caller splitting the output by line gets no empty entry
    // at the end.
    pclose(p);
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

// A modulo-11 check digit (weights 2 to 2+pesos-1), computed apart from the
// library for each text, one python run for all of them.
std::vector<std::string> digitosPython(const std::vector<std::string>& textos, int pesos) {
    // Digits are weighted from the right, the weights starting again at 2 after pesos steps. With
    // 8 weights "1234567" sums to 14+18+20+20+18+14+8 = 112, remainder 2, digit 11-2 = 9. A
    // remainder of 0 or 1 gives 0, and so does an empty text.
    std::string lista;
    for (const std::string& t : textos) lista += "\"" + t + "\",";
    std::istringstream r(python("for s in [" + lista + "]:\n t=sum(int(c)*(2+i%" + std::to_string(pesos) +
                                ") for i,c in enumerate(reversed(s)))%11\n print(0 if t<2 else 11-t)"));
    std::vector<std::string> digitos;
    for (std::string d; std::getline(r, d);) digitos.push_back(d);
    return digitos;
}

}  // namespace

class DETeste : public TesteDE {
protected:
    void SetUp() override {
        TesteDE::SetUp();
        // Numbering is off by default, so the request's own NumDocumento is used; the tests about
        // reserved numbers turn it on themselves.
        parametro("AUTO_INCREMENTO", "0");
        nfceBytesAleatorios = bytesDoCodigo;
    }
    // Runs the identification on the request; the result of numeraEPreencheDadosNF.
    int identifica(DE& de, const json& req, int incrementar = 1) {
        // Replaces the document of the previous call, so pointers obtained from saida->jpath
        // before it must not be used afterwards.
        saida.reset(new DocumentoJSON(req.dump().c_str()));
        de.novoDocumento();
        // Returns 1 when the DE was identified, 0 when AUTO_RELLENAR is off and the host's values
        // were kept, and -1 on refusal.
        return de.numeraEPreencheDadosNF(saida.get(), incrementar);
    }
    std::unique_ptr<DocumentoJSON> saida;
};

TEST_F(DETeste, CDCConfereComDigitoCalculadoAParte) {
    struct Caso {
        const char* ruc;
        const char* dv;
        const char* contrib;
        const char* numero;
        const char* fecha;
        unsigned long codigo;
        const char* cdc;
    } casos[] = {
        {"80069563", "1", "1", "6", "2021-11-29T10:11:12", 759571469,
         "01800695631001001000000612021112917595714694"},
        {"12345678", "7", "2", "125", "2024-05-06T10:11:12", 1500, "01123456787001001000012522024050610000015007"},
        {"12345678", "7", "2", "123", "2024-05-06T10:11:12", 1476, nullptr},
        {"1234567", "3", "2", "9999999", "2030-01-31T00:00:00", 999999999, nullptr},
        {"99999999", "0", "1", "1", "2024-12-31T23:59:59", 1, nullptr},
    };
    // Collected over the loop so that a single Python run can check all the keys together.
    std::vector<std::string> bases, digitos;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.numero);
        json r = requisicao();
        r["EnvioPY"]["Emisor"]["NumRUCEmisor"] = c.ruc;
        r["EnvioPY"]["Emisor"]["NumRucDigitoVerificadorEmisor"] = c.dv;
        r["EnvioPY"]["Emisor"]["CodTipoContribuyenteEmisor"] = c.contrib;
        r["EnvioPY"]["IdDocumento"]["NumDocumento"] = c.numero;
        r["EnvioPY"]["IdDocumento"]["FechEmision"] = c.fecha;
        // Feeds the random hook; the code takes nine positions of the CDC, so 1500 appears there
        // as 000001500.
        codigoFixado = c.codigo;
        DE de;
        ASSERT_EQ(1, identifica(de, r));
        ASSERT_EQ(0, de.calculaCDC());
        std::string cdc = de.cdc;
        ASSERT_EQ(44u, cdc.size());
        // The first 43 digits are, in order: type (2), RUC (8), its check digit, establishment
        // (3), point (3), number (7), taxpayer type, date (8), emission type and security code
        // (9). The first case reads 01 80069563 1 001 001 0000006 1 20211129 1 759571469, and its
        // check digit 4 follows.
        bases.push_back(cdc.substr(0, 43));
        digitos.push_back(cdc.substr(43));
        EXPECT_EQ(cdc.substr(43), std::string(de.dvCdc));
        EXPECT_EQ('1', cdc[33]);
        if (c.cdc) {
            EXPECT_EQ(c.cdc, cdc);
        }
    }
    // The CDC uses ten weights, 2 to 11, unlike the RUC digit, which uses 2 to 9.
    EXPECT_EQ(digitosPython(bases, 10), digitos);
    // The two numbers of the identification examples: check digits 7 and 0.
    json r = requisicao();
    r["EnvioPY"]["Emisor"]["NumRUCEmisor"] = "12345678";
    r["EnvioPY"]["Emisor"]["NumRucDigitoVerificadorEmisor"] = "7";
    r["EnvioPY"]["Emisor"]["CodTipoContribuyenteEmisor"] = "2";
    r["EnvioPY"]["IdDocumento"]["FechEmision"] = "2024-05-06T10:11:12";
    r["EnvioPY"]["IdDocumento"]["NumDocumento"] = "123";
    // With this code the weighted sum is 517, exactly 47 times 11, so the remainder is 0 and the
    // check digit is 0 instead of 11.
    codigoFixado = 1476;
    DE de;
    ASSERT_EQ(1, identifica(de, r));
    ASSERT_EQ(0, de.calculaCDC());
    EXPECT_STREQ("0", de.dvCdc);
    EXPECT_STREQ("01123456787001001000012322024050610000014760", de.cdc);
}

TEST_F(DETeste, CodigoDeSegurancaSorteadoNuncaZero) {
    // Puts the real generator back in place of the fixed one that SetUp installs.
    nfceBytesAleatorios = aleatorioAnterior;
    std::set<std::string> vistos;
    for (int i = 0; i < 20; i++) {
        DE de;
        ASSERT_EQ(1, identifica(de, requisicao()));
        ASSERT_EQ(0, de.calculaCDC());
        std::string c = de.codigoSeguridad;
        ASSERT_EQ(9u, c.size());
        EXPECT_NE("000000000", c);
        // The code stands at positions 35 to 43 of the CDC, just before the check digit.
        EXPECT_EQ(c, std::string(de.cdc).substr(34, 9));
        vistos.insert(c);
    }
    // Asks for more than 15 different codes in 20 draws and not for 20, since a repeat is unlikely
    // but legitimate.
    EXPECT_GT(vistos.size(), 15u);
    // The extremes of the range, through the seam.
    for (unsigned long c : {1UL, 999999999UL}) {
        codigoFixado = c;
        nfceBytesAleatorios = bytesDoCodigo;
        DE de;
        ASSERT_EQ(0, de.calculaCodSeg());
        // Compared as a number because the member is padded: 1 is stored with eight leading zeros.
        EXPECT_EQ(c, strtoul(de.codigoSeguridad, nullptr, 10));
    }
}

TEST_F(DETeste, SorteioQueFalhaParaOBuildSemCDC) {
    nfceBytesAleatorios = bytesFalham;
    DE de;
    ASSERT_EQ(1, identifica(de, requisicao()));
    // Identification does not draw the code, so it still succeeds; the failure shows up here, and
    // neither a partial CDC nor a code may remain.
    EXPECT_EQ(999, de.calculaCDC());
    EXPECT_STREQ("", de.cdc);
    EXPECT_STREQ("", de.codigoSeguridad);
    EXPECT_EQ(999, de.codigoErro());
}

TEST_F(DETeste, CamposQueNaoCabemNoCDCParamOBuild) {
    struct Caso {
        const char* grupo;
        const char* chave;
        const char* valor;   // nullptr: removed
    } casos[] = {
        {"Emisor", "NumRUCEmisor", "123456789"},
        {"Emisor", "NumRUCEmisor", "abc"},
        {"Emisor", "NumRUCEmisor", "0"},
        {"IdDocumento", "NumDocumento", "abc"},
        {"IdDocumento", "NumDocumento", "12345678901"},
        {"IdDocumento", "NumDocumento", "0"},
        {"IdDocumento", "NumTimbrado", "123456789"},
        {"IdDocumento", "CodTipoDocumento", "123"},
        {"IdDocumento", "CodEstablecimiento", "0001"},
        {"IdDocumento", "CodEstablecimiento", "a"},
        {"IdDocumento", "CodPuntoExpedicion", "abcd"},
        {"IdDocumento", "FechEmision", "2021/11/29T10:11:12"},
        {"Emisor", "CodTipoContribuyenteEmisor", "12"},
        {"Emisor", "NumRucDigitoVerificadorEmisor", "x"},
        {"Receptor", "NumRUCReceptor", "123456789012345678901"},
        {"Receptor", "NumDocumentoIdentidadReceptor", "123456789012345678901"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.chave) + "=" + c.valor);
        json r = requisicao();
        r["EnvioPY"][c.grupo][c.chave] = c.valor;
        DE de;
        int rc = identifica(de, r);
        // Some values are refused by the identification and others only when the CDC is put
        // together. Either is accepted, so a refusal that came early counts as 999 without calling
        // calculaCDC.
        int cdc = rc == 1 ? de.calculaCDC() : 999;
        EXPECT_TRUE(rc == -1 || cdc == 999);
        EXPECT_EQ(999, de.codigoErro());
        EXPECT_STREQ("", de.cdc);
    }
}

TEST_F(DETeste, FaltasQueParamOBuild) {
    // No issuer RUC and no "RUC" key; no company where one is needed.
    {
        json r = requisicao();
        r["EnvioPY"]["Emisor"].erase("NumRUCEmisor");
        DE de;
        EXPECT_EQ(-1, identifica(de, r));
        EXPECT_EQ(999, de.codigoErro());
    }
    for (const char* chave : {"CodEstablecimiento", "NumRucDigitoVerificadorEmisor"}) {
        SCOPED_TRACE(chave);
        json r = requisicao();
        r["EnvioPY"]["IdDocumento"].erase(chave);
        // The key lives in one of the two groups; erasing a key that an object does not have does
        // nothing, so both lines can run for either case.
        r["EnvioPY"]["Emisor"].erase(chave);
        geral.empresa = nullptr;
        DE de;
        EXPECT_EQ(-1, identifica(de, r));
        EXPECT_EQ(999, de.codigoErro());
        // Restored inside the loop, as the next key's case must start from a working fixture.
        geral.empresa = empresa.get();
    }
    // Numbering without a company.
    parametro("AUTO_INCREMENTO", "1");
    geral.empresa = nullptr;
    DE de;
    EXPECT_EQ(-1, identifica(de, requisicao()));
    EXPECT_EQ(999, de.codigoErro());
    EXPECT_STREQ("No hay empresa seleccionada para emitir el DE (AMBIENTE).", de.mensagemErro());
    // The host and the log must carry the same text, so it is looked up from the DE and not
    // written twice.
    EXPECT_NE(std::string::npos, textoLog().find(de.mensagemErro()));
}

// A value the identification cannot take is refused with the key, the value
// and the rule, in Spanish; the log says the same.
TEST_F(DETeste, RecusasDaIdentificacaoNomeiamCampoEValor) {
    struct Caso {
        const char* grupo;
        const char* chave;
        std::string valor;
        std::string mensagem;
    };
    const Caso casos[] = {
        {"IdDocumento", "NumDocumento", "12345678", "NumDocumento \"12345678\" no es válido: de 1 a 7 dígitos."},
        {"IdDocumento", "NumTimbrado", "12A", "NumTimbrado \"12A\" no es válido: hasta 8 dígitos."},
        {"IdDocumento", "CodEstablecimiento", "1234", "CodEstablecimiento \"1234\" no es válido: hasta 3 dígitos."},
        {"Emisor", "NumRUCEmisor", "8006-95", "NumRUCEmisor \"8006-95\" no es válido: de 1 a 8 dígitos, distinto de 0."},
        {"Receptor", "NumRUCReceptor", std::string(25, '8'), "NumRUCReceptor tiene 25 caracteres; el máximo es 20."},
        {"IdDocumento", "NumDocumento", std::string(100, '9'),
         "NumDocumento \"" + std::string(40, '9') + "…\" (100 caracteres) no es válido: de 1 a 7 dígitos."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.chave);
        json r = requisicao();
        // A long value is cut to its first 40 characters and followed by its real length, as the
        // last case shows with 100 nines, so a message stays short whatever the host sends.
        r["EnvioPY"][c.grupo][c.chave] = c.valor;
        DE de;
        EXPECT_EQ(-1, identifica(de, r));
        EXPECT_EQ(999, de.codigoErro());
        EXPECT_EQ(c.mensagem, de.mensagemErro());
        EXPECT_NE(std::string::npos, textoLog().find(c.mensagem));
    }
}

TEST_F(DETeste, ValoresCompletadosEPadding) {
    // Stands in for the issuer RUC erased below; without this parameter the same request is
    // refused.
    parametro("RUC", "1234567");
    json r = requisicao();
    r["EnvioPY"]["Emisor"].erase("NumRUCEmisor");
    r["EnvioPY"]["Emisor"].erase("NumRucDigitoVerificadorEmisor");
    r["EnvioPY"]["Emisor"].erase("CodTipoContribuyenteEmisor");
    r["EnvioPY"]["IdDocumento"].erase("CodEstablecimiento");
    r["EnvioPY"]["IdDocumento"]["CodPuntoExpedicion"] = "1";
    // Twenty digits is the longest recipient RUC accepted; 21 is refused in the tests above.
    r["EnvioPY"]["Receptor"]["NumRUCReceptor"] = "12345678901234567890";
    DE de;
    ASSERT_EQ(1, identifica(de, r));
    // The DE holds the RUC padded to eight digits, as the CDC needs it, while the request below
    // receives the value without padding.
    EXPECT_STREQ("01234567", de.rucEmisor);
    EXPECT_STREQ("002", de.codEstablecimiento);
    EXPECT_STREQ("001", de.codPuntoExpedicion);
    EXPECT_STREQ("2", de.tipoContribuyente);
    EXPECT_STREQ("12345678901234567890", de.rucReceptor);
    // A recipient without an identity document is held as "0", not as an empty text.
    EXPECT_STREQ("0", de.documentoReceptor);
    EXPECT_STREQ("1234567", saida->jpath("/EnvioPY/Emisor/NumRUCEmisor"));
    EXPECT_STREQ("002", saida->jpath("/EnvioPY/IdDocumento/CodEstablecimiento"));
    EXPECT_STREQ("1", saida->jpath("/EnvioPY/Emisor/NumRucDigitoVerificadorEmisor"));
    EXPECT_STREQ("2", saida->jpath("/EnvioPY/Emisor/CodTipoContribuyenteEmisor"));
    EXPECT_STREQ("0.00000000", saida->jpath("/EnvioPY/Totales/MonDescuento"));
}

TEST_F(DETeste, SerieDoDocumento) {
    struct Caso {
        const char* serie;   // nullptr: absent
        const char* esperado;
        const char* naRequisicao;
    } casos[] = {{"A", "0A", "0A"}, {"ABC", "AB", "AB"}, {"", "00", ""}, {nullptr, "", ""}};
    for (const auto& c : casos) {
        json r = requisicao();
        if (c.serie) r["EnvioPY"]["IdDocumento"]["DescSerie"] = c.serie;
        DE de;
        ASSERT_EQ(1, identifica(de, r));
        EXPECT_STREQ(c.esperado, de.serieDocumento);
        const char* v = saida->jpath("/EnvioPY/IdDocumento/DescSerie");
        // The node has to exist even when the host sent none, because the identification adds it.
        ASSERT_NE(nullptr, v);
        EXPECT_STREQ(c.naRequisicao, v);
    }
}

// The clock's instant in Paraguay's time (the company here has no HusoFech:
// -03:00), not in the machine's zone.
TEST_F(DETeste, DataDoRelogioQuandoIncompleta) {
    ambiente->congela(1715000000);   // 2024-05-06 12:53:20 UTC
    // Makes the machine's zone differ from Paraguay's: using local time by mistake would give
    // 12:53:20 instead of 09:53:20.
    fixaFuso("UTC");
    json r = requisicao();
    // A date without a time is not completed with one; the whole value is replaced by the clock's.
    r["EnvioPY"]["IdDocumento"]["FechEmision"] = "2024-05-06";
    DE de;
    ASSERT_EQ(1, identifica(de, r));
    EXPECT_STREQ("2024-05-06T09:53:20", de.fechaEmision);
    EXPECT_STREQ("2024-05-06T09:53:20", saida->jpath("/EnvioPY/IdDocumento/FechFirma"));
    // Nineteen characters with the separators in the right places pass the identification
    // unchanged; the letters are caught later, when the CDC needs the digits of the date.
    r["EnvioPY"]["IdDocumento"]["FechEmision"] = "xxxx-xx-xxTxx:xx:xx";
    DE outro;
    ASSERT_EQ(1, identifica(outro, r));
    EXPECT_STREQ("xxxx-xx-xxTxx:xx:xx", outro.fechaEmision);
    EXPECT_EQ(999, outro.calculaCDC());
}

// AUTO_RELLENAR 0 keeps the host's identification and fills the rest.
TEST_F(DETeste, AutoRellenarDesligadoMantemADoHost) {
    parametro("AUTO_RELLENAR", "0");
    json r = requisicao();
    r["EnvioPY"]["Emisor"].erase("CodTipoContribuyenteEmisor");
    DE de;
    // The result is 0 and not 1 here, yet the DE is usable: the members are filled and calculaCDC
    // succeeds.
    EXPECT_EQ(0, identifica(de, r));
    EXPECT_STREQ("2", saida->jpath("/EnvioPY/Emisor/CodTipoContribuyenteEmisor"));
    EXPECT_STREQ("0.00000000", saida->jpath("/EnvioPY/Totales/MonDescuento"));
    EXPECT_STREQ("0000006", de.numDocumento);
    EXPECT_STREQ("2021-11-29T10:11:12", de.fechaEmision);
    // No number was reserved, so there is none to confirm or give back.
    EXPECT_EQ(nullptr, de.infoSerie);
    EXPECT_EQ(0, de.calculaCDC());
}

TEST_F(DETeste, Acessores) {
    DE de;
    std::string entrada = requisicao().dump();
    // entradaDados takes a writable pointer, hence the address of the string's first character;
    // the string stays alive while the DE is in use.
    de.entradaDados(&entrada[0]);
    EXPECT_STREQ("", de.chave());
    // Asking before a build reports 999 without storing it.
    EXPECT_EQ(999, de.codigoErro());
    // Read from the field itself, to show that the 999 above was only the answer to the question
    // and not a stored state.
    EXPECT_EQ(0, de.codErro);
    EXPECT_STREQ("PY", de.UF());
    EXPECT_EQ(nullptr, de.dataEmissao());

    struct {
        const char* tipo;   // nullptr: absent
        // The request's "2" is contingency and maps to 9 inside the DE. An unknown value such as
        // "3" counts as normal emission, and an absent key gives 0.
        int esperado;
    } tipos[] = {{"2", 9}, {"1", 1}, {"3", 1}, {nullptr, 0}};
    for (const auto& t : tipos) {
        json r = requisicao();
        if (t.tipo) r["EnvioPY"]["IdDocumento"]["CodTipoEmision"] = t.tipo;
        else r["EnvioPY"]["IdDocumento"].erase("CodTipoEmision");
        std::string s = r.dump();
        de.entradaDados(&s[0]);
        EXPECT_EQ(t.esperado, de.tpEmis()) << (t.tipo ? t.tipo : "ausente");
    }
    EXPECT_EQ(2, de.ambiente());
    parametro("AMBIENTE", "2");
    EXPECT_EQ(2, de.ambiente());
    // The answer follows the parameter at each call; nothing is kept from the earlier one.
    parametro("AMBIENTE", "1");
    EXPECT_EQ(1, de.ambiente());

    // A key longer than the member keeps 49 characters and the terminator.
    json r = requisicao();
    std::string longa(60, '7');
    r["EnvioPY"]["IdDocumento"]["DescCDC"] = longa;
    std::string s = r.dump();
    DE outro;
    outro.entradaDados(&s[0]);
    EXPECT_EQ(longa.substr(0, 49), std::string(outro.chave()));
    std::string nova = requisicao().dump();
    outro.entradaDados(&nova[0]);
    // A request without DescCDC does not clear the key taken from the one before it.
    EXPECT_EQ(longa.substr(0, 49), std::string(outro.chave()));

    EXPECT_EQ(nullptr, preenchidoDE(nullptr));
    char vazio[1] = {0}, texto[2] = {'a', 0};
    EXPECT_EQ(nullptr, preenchidoDE(vazio));
    // Compares addresses: a non-empty text comes back as the same pointer, while null and empty
    // both become null.
    EXPECT_EQ(texto, preenchidoDE(texto));
    EXPECT_FALSE(outro.retornoRecebido());
    outro.retornoDados(texto);
    EXPECT_TRUE(outro.retornoRecebido());
}

TEST_F(DETeste, DigitoVerificadorComPesosAteNove) {
    DE de;
    struct {
        const char* texto;
        // For "80069563" the weighted sum is 197, which leaves 10 over 11, so the digit is 1. An
        // empty text has sum 0 and digit 0.
        unsigned long dv;
    } casos[] = {{"80069563", 1}, {"1234567", 9}, {"0", 0}, {"", 0}};
    std::vector<std::string> textos, esperados;
    for (const auto& c : casos) {
        std::string t = c.texto;
        textos.push_back(t);
        esperados.push_back(std::to_string(c.dv));
        EXPECT_EQ(c.dv, de.digitoVerificador(&t[0], t.size())) << c.texto;
    }
    EXPECT_EQ(digitosPython(textos, 8), esperados);
}

// Numbers are reserved in the sequence database: each DE (each with its own
// controller) gets its own, and the configured starting number serves once.
TEST_F(DETeste, NumeracaoReservadaEIniciaisUsadasUmaVez) {
    parametro("AUTO_INCREMENTO", "1");
    parametro("SERIE_INICIAL_DE", "AB");
    parametro("SEQUENCIAL_INICIAL_DE", "500");
    json r = requisicao();
    r["EnvioPY"]["IdDocumento"]["DescSerie"] = "AB";
    // With the number erased from the request, whatever ends up there can only come from the
    // sequence.
    r["EnvioPY"]["IdDocumento"].erase("NumDocumento");
    std::vector<long long> numeros;
    for (int i = 0; i < 3; i++) {
        DE de;
        ASSERT_EQ(1, identifica(de, r));
        ASSERT_NE(nullptr, de.infoSerie);
        // Confirmed as a finished build confirms it: an unconfirmed number
        // goes back when its DE goes.
        ASSERT_EQ(0, de.controleSequencial->ConfirmaNumeroNF(de.infoSerie));
        // Tells the DE that it no longer holds an open reservation, so its destruction at the end
        // of the round does not try to return the number.
        de.numeroReservado = false;
        numeros.push_back(de.numeroDocumento);
        // The request receives the number padded to seven digits: 500 becomes "0000500".
        EXPECT_EQ(std::to_string(de.numeroDocumento).insert(0, 7 - std::to_string(de.numeroDocumento).size(), '0'),
                  std::string(saida->jpath("/EnvioPY/IdDocumento/NumDocumento")));
    }
    // The second and third DE continue the sequence and do not start again at 500, although the
    // parameters were set just once before the loop.
    EXPECT_EQ((std::vector<long long>{500, 501, 502}), numeros);
    EXPECT_FALSE(geral.configuracao->ParametroExiste("SERIE_INICIAL_DE") &&
                 geral.configuracao->ParametroValorNum("SEQUENCIAL_INICIAL_DE") == 500);
    // Point "1" and "001" share one sequence.
    r["EnvioPY"]["IdDocumento"]["CodPuntoExpedicion"] = "1";
    // Had "1" opened a sequence of its own, this number would not follow on from 502.
    DE de;
    ASSERT_EQ(1, identifica(de, r));
    EXPECT_EQ(503, de.numeroDocumento);
}

// A number handed out to a build that never finished goes back, once, and
// only while it is still the series' last.
TEST_F(DETeste, NumeroNaoConfirmadoVolta) {
    parametro("AUTO_INCREMENTO", "1");
    json r = requisicao();
    r["EnvioPY"]["IdDocumento"].erase("NumDocumento");
    auto numero = [&](bool confirma) {
        // Held through a pointer so that each test line decides when the DE is destroyed, which is
        // the moment an unconfirmed number returns.
        std::unique_ptr<DE> de(new DE());
        EXPECT_EQ(1, identifica(*de, r));
        if (confirma && de->infoSerie) {
            EXPECT_EQ(0, de->controleSequencial->ConfirmaNumeroNF(de->infoSerie));
            de->numeroReservado = false;
        }
        return de;
    };
    // The temporary DE dies at the end of this line and gives 1 back, so the next line gets 1
    // again and confirms it.
    EXPECT_EQ(1, numero(false)->numeroDocumento);
    EXPECT_EQ(1, numero(true)->numeroDocumento);
    // Two held at once: the first cannot go back behind the second.
    auto a = numero(false);
    auto b = numero(false);
    EXPECT_EQ(2, a->numeroDocumento);
    EXPECT_EQ(3, b->numeroDocumento);
    // 3 was already handed out, so 2 cannot return and the next number is 4. By the time b goes, 4
    // is confirmed and 3 stays out as well, which leaves 5 for the last call.
    a.reset();
    EXPECT_EQ(4, numero(true)->numeroDocumento);
    b.reset();
    EXPECT_EQ(5, numero(false)->numeroDocumento);
}

// A DE without a timbrado could never have its number voided: with
// numbering on (online or contingency) it is refused before a number is
// taken, and the next DE still gets number 1.
TEST_F(DETeste, SemTimbradoNenhumNumeroETomado) {
    parametro("AUTO_INCREMENTO", "1");
    for (const char* tipoEmissao : {"1", "2"}) {
        SCOPED_TRACE(tipoEmissao);
        json r = requisicao();
        r["EnvioPY"]["IdDocumento"].erase("NumDocumento");
        r["EnvioPY"]["IdDocumento"].erase("NumTimbrado");
        r["EnvioPY"]["IdDocumento"]["CodTipoEmision"] = tipoEmissao;
        DE de;
        EXPECT_EQ(-1, identifica(de, r));
        EXPECT_EQ(999, de.codigoErro());
        // The refusal comes before the sequence is touched, so there is no reservation to undo.
        EXPECT_EQ(nullptr, de.infoSerie);
    }
    EXPECT_NE(std::string::npos, textoLog().find("Informe IdDocumento/NumTimbrado"));
    json r = requisicao();
    r["EnvioPY"]["IdDocumento"].erase("NumDocumento");
    DE de;
    ASSERT_EQ(1, identifica(de, r));
    // Same database as the two refused builds: getting 1 here shows that neither of them used up a
    // number.
    EXPECT_EQ(1, de.numeroDocumento);
}

TEST_F(DETeste, NumeroRecusadoParaOBuild) {
    parametro("AUTO_INCREMENTO", "1");
    empresa->AMBIENTE = 7;   // the controller refuses it
    DE de;
    EXPECT_EQ(-1, identifica(de, requisicao()));
    EXPECT_EQ(999, de.codigoErro());
    EXPECT_EQ(nullptr, de.infoSerie);
    // A refused number stops the CDC too, although the request itself carries a valid
    // NumDocumento.
    EXPECT_EQ(999, de.calculaCDC());
    EXPECT_STREQ("", de.cdc);
}

// Two processes against one "ControleSequencial.db": 400 distinct numbers,
// and the configured starting number serves once.
TEST_F(DETeste, DoisProcessosNuncaRecebemOMesmoNumero) {
    parametro("AUTO_INCREMENTO", "1");
    parametro("SERIE_INICIAL_DE", "AB");
    parametro("SEQUENCIAL_INICIAL_DE", "1000");
    json r = requisicao();
    r["EnvioPY"]["IdDocumento"]["DescSerie"] = "AB";
    r["EnvioPY"]["IdDocumento"].erase("NumDocumento");
    escreverArquivo(raiz + "de.json", r.dump());
    const int n = 200;
    std::vector<pid_t> filhos;
    for (const char* f : {"a.txt", "b.txt"}) {
        // Both children are started before either is waited for, so they compete for the database.
        // Each replaces itself at once with the helper program and shares no open controller with
        // this process.
        pid_t pid = fork();
        if (pid == 0) {
            execl(KOVRENA_AUXILIAR_DE, KOVRENA_AUXILIAR_DE, app.c_str(), base.c_str(), (raiz + "de.json").c_str(),
                  std::to_string(n).c_str(), (raiz + f).c_str(), (char*)nullptr);
            // Reached only if execl fails. _exit leaves without running the test program's exit
            // handlers in the child, and 127 makes the status check below fail.
            _exit(127);
        }
        filhos.push_back(pid);
    }
    for (pid_t p : filhos) {
        int st = -1;
        waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::set<long long> todos;
    for (const char* f : {"a.txt", "b.txt"}) {
        std::string t = lerArquivo(raiz + f);
        size_t linhas = 0, i = 0, j;
        // Only lines ending in a newline are counted, so a number cut short by a dying child would
        // show up as a missing line.
        while ((j = t.find('\n', i)) != std::string::npos) {
            todos.insert(std::stoll(t.substr(i, j - i)));
            linhas++;
            i = j + 1;
        }
        EXPECT_EQ((size_t)n, linhas) << f;
    }
    // The line counts alone would not notice a number given twice; the set drops duplicates, so
    // its size does. With 400 distinct values from 1000 to 1399 there is no gap either.
    EXPECT_EQ((size_t)(2 * n), todos.size());
    EXPECT_EQ(1000, *todos.begin());
    EXPECT_EQ(1000 + 2 * n - 1, *todos.rbegin());
}

// An open contingency window marks the request, never the CDC's position 34;
// without a controller the window reads as closed.
TEST_F(DETeste, ContingenciaNaoMudaAPosicao34DoCDC) {
    parametro("TIPO_CONTINGENCIA", "1");
    // Declared before the DE that receives its address, so it is destroyed after it.
    ControleContingencia contingencia(geral.configuracao);
    contingencia.inicioContingencia();
    ASSERT_TRUE(contingencia.isContingencia());
    DE de;
    de.setControleContingencia(&contingencia);
    ASSERT_EQ(1, identifica(de, requisicao()));
    EXPECT_EQ(9, de.tipoEmision);
    // The DE holds 9 while the request gets 2, and as a JSON number, not as the text that the host
    // sent.
    EXPECT_EQ(nlohmann::json(2), saida->jpathNodo("/EnvioPY/IdDocumento/CodTipoEmision"));
    ASSERT_EQ(0, de.calculaCDC());
    // Index 33 is position 34, the emission type, which stays 1 even though tipoEmision is 9.
    EXPECT_EQ('1', de.cdc[33]);

    DE sem;
    ASSERT_EQ(1, identifica(sem, requisicao()));
    EXPECT_EQ(1, sem.tipoEmision);
    EXPECT_NE(std::string::npos, textoLog().find("sem controle de contingencia"));
}

// A number still the series' last can be given back and is handed out
// again; a confirmed one stays taken.
TEST_F(DETeste, NumeroDevolvidoEConfirmado) {
    parametro("AUTO_INCREMENTO", "1");
    json r = requisicao();
    r["EnvioPY"]["IdDocumento"].erase("NumDocumento");
    DE a;
    ASSERT_EQ(1, identifica(a, r));
    ASSERT_NE(nullptr, a.infoSerie);
    EXPECT_EQ(1, a.numeroDocumento);
    // Done by hand while the DE is still alive, where other tests leave it to the destructor; 1 is
    // the last number of the series, so it becomes available again.
    EXPECT_EQ(0, a.controleSequencial->DevolveNumeroNF(a.infoSerie));
    DE b;
    ASSERT_EQ(1, identifica(b, r));
    EXPECT_EQ(1, b.numeroDocumento);
    EXPECT_EQ(0, b.controleSequencial->ConfirmaNumeroNF(b.infoSerie));
    // Stays in scope to the end of the test, so its unconfirmed 2 is not returned before the last
    // DE asks for a number.
    DE c;
    ASSERT_EQ(1, identifica(c, r));
    EXPECT_EQ(2, c.numeroDocumento);
    // Not the last any more: giving 1 back changes nothing.
    EXPECT_EQ(0, b.controleSequencial->DevolveNumeroNF(b.infoSerie));
    DE d;
    ASSERT_EQ(1, identifica(d, r));
    EXPECT_EQ(3, d.numeroDocumento);
}
