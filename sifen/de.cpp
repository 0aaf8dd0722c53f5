/*
 * Turns an emission request into the identification of a DE and its 44-digit CDC. entradaDados
 * loads the request, numeraEPreencheDadosNF checks each identifying field, fills gaps from the
 * settings, the company or the clock and may reserve a number, and calculaCDC then joins the
 * resulting members with a random code and a check digit. calculaCDC reads only members, so the
 * numbering step has to succeed first. A refusal leaves code 999 and a cause in Spanish. A
 * reserved number stays marked in numeroReservado, and the destructor offers it back while that
 * mark is set.
 */
#include "sifen/de.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/configura.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/datahora.h"
#include "foundation/digitos.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/controle_sequencial.h"
#include "nfe/nfce.h"

namespace {

// Position 34 of the CDC. The public SIFEN layout puts the emission type
// there; this library writes "1" in every CDC, also in contingency.
const char DIGITO_POSICAO_34_CDC = '1';

// Bounded copy that always terminates.
void copia(char* destino, size_t capacidade, const char* origem) {
    // A null origin gives an empty text, and a longer one is cut without notice. Where a cut would
    // change the meaning, the caller checks the length first.
    snprintf(destino, capacidade, "%s", origem ? origem : "");
}

// True when texto is 1 to maxDigitos decimal digits; *valor gets its value.
bool digitos(const char* texto, size_t maxDigitos, unsigned long long* valor) {
    if (!texto) return false;
    size_t n = strlen(texto);
    // Checking the length before adding up keeps v from overflowing. On any refusal *valor keeps
    // its former value, so callers that go on without a number must reset their variable
    // themselves.
    if (n == 0 || n > maxDigitos) return false;
    unsigned long long v = 0;
    for (size_t i = 0; i < n; i++) {
        // The cast is needed because isdigit is undefined for negative char values, as accented
        // bytes can be.
        if (!isdigit((unsigned char)texto[i])) return false;
        v = v * 10 + (unsigned)(texto[i] - '0');
    }
    *valor = v;
    return true;
}

// An establishment or expedition point: 1 to 3 digits, zero-padded to 3 as
// the XML writer pads its copies, so "1" and "001" are one sequence.
bool codigoTresDigitos(const char* texto, char* destino) {
    unsigned long long v = 0;
    if (!digitos(texto, 3, &v)) return false;
    // destino needs room for four bytes: three digits and the terminator. "7" becomes "007", and
    // the value cannot pass 999.
    snprintf(destino, 4, "%03llu", v);
    return true;
}

Configura* cfg() { return geral.configuracao; }

// A request value as a refusal quotes it: bounded, so a 10 MB text is never
// copied into a message.
std::string citado(const char* v) {
    std::string t = v ? v : "";
    if (t.size() > 40) return "\"" + t.substr(0, 40) + "…\" (" + std::to_string(t.size()) + " caracteres)";
    return "\"" + t + "\"";
}

// "<campo> \"<valor>\" no es válido: <regla>."
std::string invalido(const char* campo, const char* valor, const char* regra) {
    return std::string(campo) + " " + citado(valor) + " no es válido: " + regra + ".";
}

}  // namespace

// Minutes east of UTC of the issuer's clock: the company's HusoFech
// ("-03:00"); without a readable one, Paraguay's time (-03:00 all year).
int minutosFusoEmisor(const Empresa* empresa) {
    int minutos = 0;
    if (empresa && nfe_xml::minutosDoFuso(empresa->HUSO_FECH, &minutos)) return minutos;
    Logger.loga(Log::SSE, Log::ERRO, 0, "DE : HusoFech da empresa [%s] ilegivel: usado -03:00",
                empresa ? empresa->HUSO_FECH : "");
    // Three hours of 60 minutes, negative for west of UTC. A missing company ends here too, and is
    // logged the same way.
    return -180;
}

// Turns an empty text into null and passes null through, so one test covers "no value". The
// pointer returned is the argument itself, not a copy.
char* preenchidoDE(char* texto) { return (!texto || *texto) ? texto : nullptr; }

// documentoExistente starts true, and entradaDados sets it true again, so no number is reserved
// until it is cleared after loading the request.
DE::DE()
    : rucEmisorNumero(0),
      xmlSifen(nullptr),
      dadosEntrada(nullptr),
      dadosRetorno(nullptr),
      tipoEntrada(0),
      codErro(0),
      documentoExistente(true),
      xmlVerificacao(nullptr),
      documentoSaida(nullptr),
      infoSerie(nullptr),
      controleContingencia(nullptr),
      controleSequencial(new ControleSequencialDE()),
      numeroDocumento(0),
      tipoEmision(1),
      documentoEntrada(nullptr),
      registroSerie(false),
      numeroReservado(false) {
    chaveDE[0] = cdc[0] = dvCdc[0] = uf[0] = rucEmisor[0] = numTimbrado[0] = '\0';
    codEstablecimiento[0] = codPuntoExpedicion[0] = tipoDocumento[0] = numDocumento[0] = '\0';
    tipoContribuyente[0] = dvEmisor[0] = fechaEmision[0] = codTipoEmision[0] = '\0';
    rucReceptor[0] = documentoReceptor[0] = urlQrCode[0] = codigoSeguridad[0] = serieDocumento[0] = '\0';
    memset(gruposPresentes, 0, sizeof(gruposPresentes));
    inicializaListaDescricaoErros();
}

DE::~DE() {
    // Has to run first: giving the number back uses infoSerie and controleSequencial, both deleted
    // below.
    devolveNumero();
    free(dadosEntrada);
    free(dadosRetorno);
    free(xmlSifen);
    delete documentoEntrada;
    delete documentoSaida;
    delete xmlVerificacao;
    delete infoSerie;
    delete controleSequencial;
}

// A number reserved for a build that never finished goes back while it is
// still the series' last.
void DE::devolveNumero() {
    // The mark is cleared whatever happens, so a second call gives nothing back. infoSerie itself
    // is not freed here; the next reservation or the destructor does that.
    if (infoSerie && numeroReservado) controleSequencial->DevolveNumeroNF(infoSerie);
    numeroReservado = false;
}

// Keeps its own copy, so the caller still owns json. The argument must not point to the
// dadosEntrada already held, which is freed before the copy is made. Loading also clears the error
// code and cause of an earlier build.
void DE::entradaDados(char* json) {
    free(dadosEntrada);
    dadosEntrada = json ? duplica(json) : nullptr;
    if (!documentoEntrada) documentoEntrada = new DocumentoJSON();
    documentoEntrada->carregaDocumento(dadosEntrada);
    documentoExistente = true;
    codErro = 0;
    mensagemCausa.clear();
}

// Keeps a copy of texto, with the same ownership as in entradaDados; null just drops the previous
// reply.
void DE::retornoDados(char* texto) {
    free(dadosRetorno);
    dadosRetorno = texto ? duplica(texto) : nullptr;
}

// Asking never changes the outcome of a later build: the 999 of "no output
// yet" is reported, not stored.
int DE::codigoErro() {
    // A stored error wins over this test, so 999 here means only that nothing has been built and
    // nothing has failed.
    if (!documentoSaida && codErro == 0) return 999;
    return codErro;
}

char* DE::chave() {
    // Takes the key the request brings, not the one calculaCDC forms, which goes to cdc. The first
    // value found is kept, so later calls skip the lookup; without one the result is an empty
    // text, never null.
    if (!chaveDE[0] && documentoEntrada) {
        char* v = documentoEntrada->jpath("/EnvioPY/IdDocumento/DescCDC");
        if (v) copia(chaveDE, sizeof(chaveDE), v);   // at most 49 characters and the terminator
    }
    return chaveDE;
}

char* DE::UF() {
    if (!uf[0]) copia(uf, sizeof(uf), "PY");
    return uf;
}

int DE::ambiente() {
    Configura* c = cfg();
    // Only an AMBIENTE of exactly 1 answers 1. A missing configuration, an absent setting or
    // another value answers 2.
    if (c && c->ParametroExiste("AMBIENTE") && c->ParametroValorNum("AMBIENTE") == 1) return 1;
    return 2;
}

int DE::tpEmis() {
    if (!documentoEntrada) return 0;
    char* v = documentoEntrada->jpath("/EnvioPY/IdDocumento/CodTipoEmision");
    if (!v) return 0;
    // The request's 2 becomes 9, the value numeraEPreencheDadosNF stores in tipoEmision during
    // contingency. Any other value becomes 1, and 0 means there is no document or no field.
    return atoi(v) == 2 ? 9 : 1;
}

// The build stops: no number of the request (nor 0) may reach a CDC. A
// message, when given, tells the host what to send.
int DE::recusa(const std::string& mensagem) {
    // The fixed -1 lets callers write "return recusa(...)". Zeroing the number also makes a later
    // calculaCDC refuse, even though other members may already be filled.
    codErro = 999;
    mensagemCausa = mensagem;
    numeroDocumento = 0;
    numDocumento[0] = '\0';
    Logger.loga(Log::GER, Log::ERRO, 0, "numeraEPreencheDadosNF : %s", mensagem.c_str());
    return -1;
}

// Checks fields in a fixed order and stops at the first bad one, so the host hears of one cause at
// a time. Values go to the fixed-size members, and many of the defaults are also written into
// json. Returns -1 on refusal, 0 when the host identifies its documents and 1 otherwise.
int DE::numeraEPreencheDadosNF(DocumentoJSON* json, int incrementarSequencial) {
    Logger.loga(Log::GER, Log::INFO, 2, "numeraEPreencheDadosNF - incrementarSequencial=%d", incrementarSequencial);
    Configura* c = cfg();
    if (!json) return recusa("No hay documento para emitir.");
    // Each setting is read once per build (every read opens the settings database).
    // AUTO_RELLENAR 0: the host numbers and dates its documents; what it
    // leaves out of its identification is refused, never drawn or taken from
    // the clock. The rest is filled as always.
    bool identificacaoDoHost = c && c->ParametroValorNum("AUTO_RELLENAR", 1) == 0;
    if (identificacaoDoHost) Logger.loga(Log::GER, Log::INFO, 2, "numeraEPreencheDadosNF : identificacao do host");
    // Host identification forces 0, which skips the whole reservation block below. Without a
    // configuration the increment is 1, so numbering stays on.
    long incremento = identificacaoDoHost ? 0 : (c ? c->ParametroValorNum("AUTO_INCREMENTO", 1) : 1);
    serieDocumento[0] = '\0';
    Logger.loga(Log::GER, Log::INFO, 2, "numeraEPreencheDadosNF : iniciando");
    Empresa* empresa = geral.empresa;
    unsigned long long v = 0;

    // An empty series becomes "00", "5" becomes "05" and "AB1" is cut to "AB". With no DescSerie
    // the member stays empty, as cleared above, instead of keeping the series of an earlier build.
    char* serie = json->jpath("/EnvioPY/IdDocumento/DescSerie");
    if (serie) {
        if (!serie[0]) copia(serieDocumento, sizeof(serieDocumento), "00");
        else if (!serie[1]) snprintf(serieDocumento, sizeof(serieDocumento), "0%c", serie[0]);
        else snprintf(serieDocumento, sizeof(serieDocumento), "%.2s", serie);
    }

    // The issuer's group is the host's to give (the schema asks its name,
    // address and kind of taxpayer); only its RUC may come from the settings.
    if (!json->jpath("/EnvioPY/Emisor"))
        return recusa("La solicitud no informa el grupo Emisor (NumRUCEmisor, CodTipoContribuyenteEmisor, "
                      "DescNombreEmisor, DescDirecionEmisor, NumNumeroCasaEmisor, CodDepartamentoEmisor, "
                      "CodCiudadEmisor, NumTelefonoEmisor, DescCorreoEmisor): el DE lo requiere.");
    // Both branches must leave the RUC in v, because rucEmisorNumero is taken from it after them.
    char* ruc = json->jpath("/EnvioPY/Emisor/NumRUCEmisor");
    if (ruc) {
        if (!digitos(ruc, 8, &v) || v == 0) return recusa(invalido("NumRUCEmisor", ruc, "de 1 a 8 dígitos, distinto de 0"));
    } else {
        char* rucCfg = c ? c->ParametroValorStr("RUC") : nullptr;
        bool ok = rucCfg && digitos(rucCfg, 8, &v) && v > 0;
        if (ok) json->jpathChangeAddContent("/EnvioPY/Emisor/NumRUCEmisor", rucCfg);
        // Freed only after its last use, so the outcome has to be kept in ok; the refusal below
        // cannot quote the setting any more.
        free(rucCfg);
        if (!ok)
            return recusa("La solicitud no informa Emisor/NumRUCEmisor y la configuración RUC no tiene un RUC válido.");
    }
    rucEmisorNumero = (int64_t)v;
    // Pads to the eight positions the CDC gives the RUC: 1234567 becomes "01234567".
    snprintf(rucEmisor, sizeof(rucEmisor), "%08lld", (long long)rucEmisorNumero);

    char* rucRec = json->jpath("/EnvioPY/Receptor/NumRUCReceptor");
    // Measured before copying because copia would shorten the value silently, and the DE would
    // then name another receiver. The document number below is treated the same way.
    if (rucRec && strlen(rucRec) >= sizeof(rucReceptor))
        return recusa("NumRUCReceptor tiene " + std::to_string(strlen(rucRec)) + " caracteres; el máximo es 20.");
    copia(rucReceptor, sizeof(rucReceptor), rucRec ? rucRec : "000");
    char* docRec = json->jpath("/EnvioPY/Receptor/NumDocumentoIdentidadReceptor");
    if (docRec && strlen(docRec) >= sizeof(documentoReceptor))
        return recusa("NumDocumentoIdentidadReceptor tiene " + std::to_string(strlen(docRec)) +
                      " caracteres; el máximo es 20.");
    copia(documentoReceptor, sizeof(documentoReceptor), docRec ? docRec : "0");

    char* timbrado = json->jpath("/EnvioPY/IdDocumento/NumTimbrado");
    // v still holds the RUC here. Without the reset, a request lacking NumTimbrado would get the
    // RUC as its timbrado instead of "00000000", the value the reservation below tests for.
    v = 0;
    if (timbrado && !digitos(timbrado, 8, &v)) return recusa(invalido("NumTimbrado", timbrado, "hasta 8 dígitos"));
    snprintf(numTimbrado, sizeof(numTimbrado), "%08llu", v);

    char* est = json->jpath("/EnvioPY/IdDocumento/CodEstablecimiento");
    if (est) {
        if (!codigoTresDigitos(est, codEstablecimiento)) return recusa(invalido("CodEstablecimiento", est, "hasta 3 dígitos"));
    } else {
        if (identificacaoDoHost)
            return recusa("Con AUTO_RELLENAR 0 la solicitud debe informar IdDocumento/CodEstablecimiento.");
        if (!empresa) return recusa("No hay empresa seleccionada para emitir el DE (COD_ESTABLECIMIENTO).");
        if (!codigoTresDigitos(empresa->COD_ESTABLECIMIENTO, codEstablecimiento))
            return recusa(invalido("COD_ESTABLECIMIENTO de la empresa", empresa->COD_ESTABLECIMIENTO, "hasta 3 dígitos"));
        // The json gets the company's code as configured, while the member holds it padded: "1"
        // there, "001" here.
        json->jpathChangeAddContent("/EnvioPY/IdDocumento/CodEstablecimiento", empresa->COD_ESTABLECIMIENTO);
    }

    char* ponto = json->jpath("/EnvioPY/IdDocumento/CodPuntoExpedicion");
    if (ponto) {
        if (!codigoTresDigitos(ponto, codPuntoExpedicion)) return recusa(invalido("CodPuntoExpedicion", ponto, "hasta 3 dígitos"));
    } else {
        if (identificacaoDoHost)
            return recusa("Con AUTO_RELLENAR 0 la solicitud debe informar IdDocumento/CodPuntoExpedicion.");
        copia(codPuntoExpedicion, sizeof(codPuntoExpedicion), "000");
    }

    char* tipo = json->jpath("/EnvioPY/IdDocumento/CodTipoDocumento");
    // Reset again, this time to drop the timbrado. An absent type gives "00" and "1" gives "01".
    v = 0;
    if (tipo && !digitos(tipo, 2, &v)) return recusa(invalido("CodTipoDocumento", tipo, "hasta 2 dígitos"));
    snprintf(tipoDocumento, sizeof(tipoDocumento), "%02llu", v);

    char* numero = json->jpath("/EnvioPY/IdDocumento/NumDocumento");
    numeroDocumento = 0;
    if (numero) {
        // "0" is accepted as digits and then means the same as an absent number. Such a document
        // needs a reserved number, since calculaCDC refuses 0.
        if (!digitos(numero, 7, &v)) return recusa(invalido("NumDocumento", numero, "de 1 a 7 dígitos"));
        numeroDocumento = (int64_t)v;
    }
    // In this mode nothing is reserved later, so a missing number has to be refused here.
    if (identificacaoDoHost && numeroDocumento == 0)
        return recusa("Con AUTO_RELLENAR 0 la solicitud debe informar IdDocumento/NumDocumento (1 a 9999999).");
    snprintf(numDocumento, sizeof(numDocumento), "%07lld", (long long)numeroDocumento);

    char* contrib = json->jpath("/EnvioPY/Emisor/CodTipoContribuyenteEmisor");
    if (contrib) {
        if (!digitos(contrib, 1, &v)) return recusa(invalido("CodTipoContribuyenteEmisor", contrib, "un dígito"));
        snprintf(tipoContribuyente, sizeof(tipoContribuyente), "%llu", v);
    } else {
        copia(tipoContribuyente, sizeof(tipoContribuyente), "2");
        json->jpathChangeAddContent("/EnvioPY/Emisor/CodTipoContribuyenteEmisor", "2");
    }

    char* dv = json->jpath("/EnvioPY/Emisor/NumRucDigitoVerificadorEmisor");
    if (dv) {
        if (!digitos(dv, 1, &v)) return recusa(invalido("NumRucDigitoVerificadorEmisor", dv, "un dígito"));
        snprintf(dvEmisor, sizeof(dvEmisor), "%llu", v);
    } else {
        if (!empresa) return recusa("No hay empresa seleccionada para emitir el DE (NUM_RUC_DV).");
        if (!digitos(empresa->NUM_RUC_DV, 1, &v))
            return recusa(invalido("NUM_RUC_DV de la empresa", empresa->NUM_RUC_DV, "un dígito"));
        copia(dvEmisor, sizeof(dvEmisor), empresa->NUM_RUC_DV);
        json->jpathChangeAddContent("/EnvioPY/Emisor/NumRucDigitoVerificadorEmisor", empresa->NUM_RUC_DV);
    }

    char* fecha = json->jpath("/EnvioPY/IdDocumento/FechEmision");
    // Only the length is checked here; calculaCDC checks the shape of the date part. A date
    // without time, such as "2024-05-01", has 10 characters and is replaced by the current time,
    // or refused when the host identifies its documents.
    if (fecha && strlen(fecha) == 19) {
        copia(fechaEmision, sizeof(fechaEmision), fecha);
    } else if (identificacaoDoHost) {
        return recusa("Con AUTO_RELLENAR 0 la solicitud debe informar IdDocumento/FechEmision con fecha y hora "
                      "(AAAA-MM-DDThh:mm:ss).");
    } else {
        // Paraguay's time, not the machine's: a back office in UTC or abroad
        // would date the DE (and its CDC and QR) hours off, or tomorrow.
        const std::string agora = nfe_xml::carimboDataHora(minutosFusoEmisor(empresa));
        // Cut to 19 characters, the length also asked of the host's dates. Emission and signature
        // get the same moment, so they cannot differ by a second.
        copia(fechaEmision, sizeof(fechaEmision), agora.substr(0, 19).c_str());
        json->jpathChangeAddContent("/EnvioPY/IdDocumento/FechEmision", fechaEmision);
        json->jpathChangeAddContent("/EnvioPY/IdDocumento/FechFirma", fechaEmision);
    }

    char* tipoEmis = json->jpath("/EnvioPY/IdDocumento/CodTipoEmision");
    // Unlike the fields above, an absent or unreadable value is not refused but recorded as 0.
    snprintf(codTipoEmision, sizeof(codTipoEmision), "%d", (tipoEmis && digitos(tipoEmis, 1, &v)) ? (int)v : 0);

    if (incremento != 0) {
        // Setting documentoExistente after this block keeps a second pass over the same document
        // from taking another number.
        if (!documentoExistente && incrementarSequencial != 0) {
            if (!empresa) return recusa("No hay empresa seleccionada para emitir el DE (AMBIENTE).");
            // Its void names the timbrado: without one the number could
            // never be voided, so none is taken.
            if (strcmp(numTimbrado, "00000000") == 0)
                return recusa("Informe IdDocumento/NumTimbrado: sin él el número del documento no podría "
                              "inutilizarse.");
            // A rebuild gives back its earlier number before taking a new one. This must come
            // before the delete, since the return needs the old infoSerie.
            devolveNumero();
            delete infoSerie;
            infoSerie = static_cast<ControleSequencialDE*>(controleSequencial)
                            ->ReservaNumeroNF(empresa->AMBIENTE, rucEmisor, codEstablecimiento, codPuntoExpedicion,
                                              numTimbrado, serieDocumento, (unsigned long)numeroDocumento);
            // numeroReservado is still false at this point, cleared by devolveNumero, so a result
            // refused here is not handed back later. The upper limit keeps the number within its
            // seven positions in the CDC.
            if (!infoSerie || infoSerie->numeroNF == 0 || infoSerie->numeroNF > ControleSequencialDE::NUMERO_MAXIMO)
                return recusa(std::string("El control de numeración no entregó un número para el establecimiento ") +
                              codEstablecimiento + ", punto " + codPuntoExpedicion + ", timbrado " + numTimbrado + ".");
            numeroReservado = true;
            // The reserved number replaces the request's in the members and in json alike, so the
            // CDC and the document carry the same one.
            numeroDocumento = (int64_t)infoSerie->numeroNF;
            snprintf(numDocumento, sizeof(numDocumento), "%07lld", (long long)numeroDocumento);
            json->jpathChangeAddContent("/EnvioPY/IdDocumento/NumDocumento", numDocumento);
        }
        documentoExistente = true;
    }

    if (strncmp(serieDocumento, "00", 2) != 0) {
        json->jpathChangeAddContent("/EnvioPY/IdDocumento/DescSerie", serieDocumento);
    } else {
        documentoExistente = true;
    }

    // A missing contingency control is logged but does not stop the build; tipoEmision then keeps
    // the value it had, 1 from the constructor.
    if (!controleContingencia) {
        Logger.loga(Log::GER, Log::ERRO, 0, "numeraEPreencheDadosNF : sem controle de contingencia: janela fechada");
    } else if (controleContingencia->isContingencia()) {
        tipoEmision = 9;
        // The request's code for contingency is 2, against 9 in tipoEmision; tpEmis makes the same
        // translation when reading it back.
        json->jpathChangeAddContent("/EnvioPY/IdDocumento/CodTipoEmision", 2);
    }

    if (!json->jpath("/EnvioPY/Totales/MonDescuento"))
        json->jpathChangeAddContent("/EnvioPY/Totales/MonDescuento", "0.00000000");

    Logger.loga(Log::GER, Log::INFO, 2, "numeraEPreencheDadosNF : finalizando");
    return identificacaoDoHost ? 0 : 1;
}

// Uniform in 1..999,999,999 from the random seam: values past the last whole
// multiple of the range are drawn again. A failing source stops the build.
int DE::calculaCodSeg() {
    const uint32_t faixa = 999999999u;
    // 2^32 holds the range 4 whole times, so limite is 3999999995. Without it the codes from 1 to
    // 294967300 would come from five draws instead of four and be more likely.
    const uint32_t limite = (uint32_t)((0x100000000ull / faixa) * faixa - 1);
    // Cleared first, so a failed draw cannot leave the code of an earlier document in place.
    codigoSeguridad[0] = '\0';
    // About 7 in 100 draws are thrown away, so sixteen in a row is practically impossible; the
    // bound only rules out an endless loop.
    for (int tentativa = 0; tentativa < 16; tentativa++) {
        unsigned char b[4];
        if (nfceBytesAleatorios(b, 4) != 1) break;
        uint32_t x = ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
        if (x > limite) continue;
        // x = 0 gives "000000001" and x = 999999998 gives "999999999". The + 1 keeps a code of all
        // zeros from ever being drawn.
        snprintf(codigoSeguridad, sizeof(codigoSeguridad), "%09u", (unsigned)(x % faixa + 1));
        return 0;
    }
    Logger.loga(Log::GER, Log::ERRO, 0, "DE::calculaCodSeg : falha ao sortear o codigo de seguranca");
    return 999;
}

// Every successful call draws a new security code, so calling it twice for one document gives two
// different CDCs. The old CDC is cleared at the start and stays empty on failure. Returns 0 or
// 999; success does not touch an earlier codErro.
int DE::calculaCDC() {
    Logger.loga(Log::SSE, Log::INFO, 2, "DE::calculaCDC : ini");
    cdc[0] = dvCdc[0] = '\0';
    unsigned long long v = 0;
    // The request key each part of the CDC comes from, for the message.
    const char* campo = nullptr;
    // The first field that fails is the one named. The number ranges matter for more than
    // validity: %08lld and %07lld set minimum widths only, so a larger value would push every
    // later part out of position.
    if (rucEmisorNumero < 1 || rucEmisorNumero > 99999999) campo = "NumRUCEmisor";
    else if (!digitos(tipoDocumento, 2, &v)) campo = "CodTipoDocumento";
    else if (!digitos(dvEmisor, 1, &v)) campo = "NumRucDigitoVerificadorEmisor";
    else if (!digitos(codEstablecimiento, 3, &v) || strlen(codEstablecimiento) != 3) campo = "CodEstablecimiento";
    else if (!digitos(codPuntoExpedicion, 3, &v) || strlen(codPuntoExpedicion) != 3) campo = "CodPuntoExpedicion";
    else if (numeroDocumento < 1 || numeroDocumento > 9999999) campo = "NumDocumento";
    else if (!digitos(tipoContribuyente, 1, &v)) campo = "CodTipoContribuyenteEmisor";
    else {
        const char* f = fechaEmision;
        // The length test protects the indexing: once data is false, the && in the loop stops
        // reading f. Only the shape is tested, not whether the month or day exists.
        bool data = strlen(f) >= 10 && f[4] == '-' && f[7] == '-';
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) data = data && isdigit((unsigned char)f[i]);
        if (!data) campo = "FechEmision";
    }
    if (campo) {
        codErro = 999;
        mensagemCausa = std::string("El CDC no puede formarse: ") + campo + " no tiene el formato que el CDC requiere.";
        Logger.loga(Log::SSE, Log::ERRO, 0, "DE::calculaCDC : %s", mensagemCausa.c_str());
        return 999;
    }
    // Comes after the field checks, so no random code is drawn for an identification that is
    // refused anyway.
    if (calculaCodSeg() != 0) {
        codErro = 999;
        mensagemCausa = "No se pudo generar el código de seguridad del DE.";
        return 999;
    }
    char texto[128];   // 43 digits: every field was checked above
    // The widths are 2+8+1+3+3+7+1+8+1+9 = 43, which puts the constant at position 34. Type 1, RUC
    // 1234567 with digit 9, point 001-002, number 45, taxpayer 2, date 2024-05-01 and code
    // 123456789 give 01 01234567 9 001 002 0000045 2 20240501 1 123456789, without the spaces.
    snprintf(texto, sizeof(texto), "%02d%08lld%c%s%s%07lld%c%.4s%.2s%.2s%c%s", atoi(tipoDocumento),
             (long long)rucEmisorNumero, dvEmisor[0], codEstablecimiento, codPuntoExpedicion,
             (long long)numeroDocumento, tipoContribuyente[0], fechaEmision, fechaEmision + 5, fechaEmision + 8,
             DIGITO_POSICAO_34_CDC, codigoSeguridad);
    int digito = CalcularModulo11(texto, 11);
    snprintf(dvCdc, sizeof(dvCdc), "%d", digito);
    snprintf(cdc, sizeof(cdc), "%.43s%d", texto, digito % 10);   // a digit, 0 to 9
    Logger.loga(Log::SSE, Log::INFO, 2, "DE::calculaCDC : fim");
    return 0;
}

// Modulus 11 with weights 2 to 9, repeating from the right. "261" gives 1*2 + 6*3 + 2*4 = 28,
// remainder 6, digit 5. A null text gives 0. calculaCDC does not use this method but
// CalcularModulo11.
unsigned long DE::digitoVerificador(char* texto, unsigned long tamanho) {
    if (!texto) return 0;
    // strnlen stops at tamanho, so the text needs no terminator within that length.
    unsigned long n = strnlen(texto, tamanho), soma = 0, peso = 2;
    for (unsigned long i = n; i > 0; i--) {
        char ch = texto[i - 1];
        if (ch >= '0' && ch <= '9') soma += (unsigned long)(ch - '0') * peso;
        // The weight moves on even past a character that is not a digit: in "2-1" the 2 is
        // weighted 4, not 3, and the sum is 10.
        peso = peso == 9 ? 2 : peso + 1;
    }
    unsigned long r = soma % 11;
    // Remainders 0 and 1 would give 11 and 10, which are not single digits, so both become 0.
    return r > 1 ? 11 - r : 0;
}
