// Filling, numbering and the access key.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "config/configura.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/controle_sequencial.h"
#include "nfe/nfce.h"

using namespace nfe_xml;

namespace {

// Fills an invoice document in place and then builds its access key from what the document holds.
// numeraEPreencheDadosNF runs first: it settles series, environment, number, emission type and the
// technical contact group, writing its choices back to the tree and to members. calcula_chave then
// reads those elements again, takes a random code from calcula_cnf and writes cNF, cDV and the Id
// attribute. A later change to series, number or tpEmis would leave the Id out of step with the
// document. gravaHashCSRT comes last, because it hashes the key held in chaveBuffer.
xmlNodePtr infNFeDe(DocumentoXML* d) { return d && d->docXML() ? procura(d->docXML(), "infNFe") : nullptr; }

// A missing element and a text without leading digits both give 0, so callers that must tell them
// apart ask temTexto first.
long long inteiro(xmlNodePtr n) { return n ? atoll(texto(n).c_str()) : 0; }

// Sets the text of the element, appending it after depois (or at the end of
// pai) when it is missing.
void defineOuInsere(xmlNodePtr pai, xmlNodePtr existente, xmlNodePtr depois, const char* nome, const char* valor) {
    if (existente) defineTexto(existente, valor);
    else insereApos(pai, depois, nome, valor);
}

// The authority refuses codes equal to the number, of eight equal digits and
// plain ascending or descending runs.
bool cnfAceito(const char* codigo, long long numero) {
    // Compared as numbers, so leading zeros do not hide a match: "00000123" is refused for invoice
    // 123.
    if (atoll(codigo) == numero) return false;
    // Each pair of neighbours can only clear a flag, and one that survives names the pattern:
    // "12345678" keeps sobe, "98765432" keeps desce. Runs do not wrap, so "78901234" is accepted.
    // The code must have eight characters.
    bool iguais = true, sobe = true, desce = true;
    for (int i = 1; i < 8; i++) {
        if (codigo[i] != codigo[0]) iguais = false;
        if (codigo[i] != codigo[i - 1] + 1) sobe = false;
        if (codigo[i] != codigo[i - 1] - 1) desce = false;
    }
    return !iguais && !sobe && !desce;
}

}  // namespace

// Modulo 11 with weights 2 to 9 cycling from the rightmost digit. For "123" the sum is 3*2 + 2*3 +
// 1*4 = 16, the remainder 5 and the digit 11 - 5 = 6. Remainders 0 and 1 give 0, since they would
// need 11 or 10.
int NFCe::digitoVerificador(const char* texto, unsigned long tamanho) {
    long soma = 0;
    int peso = 2;
    for (unsigned long i = tamanho; i > 0; i--) {
        soma += (long)peso * (texto[i - 1] - '0');
        peso = peso == 9 ? 2 : peso + 1;
    }
    int r = (int)(soma % 11);
    // Characters below '0' count as negative, and C++ keeps the sign in the remainder; this brings
    // it back to 0 to 10.
    if (r < 0) r += 11;
    return r > 1 ? 11 - r : 0;
}

// Returns 1 when the document was filled, 0 when AUTO_PREENCHE is off and it stays untouched, and
// -1 when no issuer is configured. At -1 the members read so far have already changed, but the
// tree has not.
int NFCe::numeraEPreencheDadosNF(DocumentoXML* documento, int incrementarSequencial) {
    Logger.loga(Log::APP, Log::INFO, 2, "numeraEPreencheDadosNF - incrementarSequencial=%d", incrementarSequencial);
    Configura* cfg = geral.configuracao;
    numeroDoHospedeiro = false;
    if (cfg->ParametroValorNum("AUTO_PREENCHE", 1) == 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "numeraEPreencheDadosNF : nada");
        return 0;
    }
    bool automatico = cfg->ParametroValorNum("AUTO_INCREMENTA", 1) != 0;

    xmlNodePtr inf = infNFeDe(documento);
    xmlNodePtr ide = filho(inf, "ide");
    xmlNodePtr emit = filho(inf, "emit");
    xmlNodePtr nNF = filho(ide, "nNF");
    xmlNodePtr serie = filho(ide, "serie");
    // This default stands when serie is missing or empty.
    snprintf(serieDocumento, sizeof(serieDocumento), "1");
    Logger.loga(Log::APP, Log::INFO, 2, "numeraEPreencheDadosNF : iniciando");

    xmlNodePtr cUF = filho(ide, "cUF");
    if (temTexto(cUF)) snprintf(UFbuffer, sizeof(UFbuffer), "%s", texto(cUF).c_str());
    xmlNodePtr cnpjEmit = filho(emit, "CNPJ");
    if (temTexto(cnpjEmit)) snprintf(CNPJbuffer, sizeof(CNPJbuffer), "%s", texto(cnpjEmit).c_str());

    Empresa* empresa = geral.empresa;
    if (!empresa || !empresa->CNPJ[0]) return -1;

    if (temTexto(serie)) {
        // "001" becomes "1"; a series has at most three digits.
        std::string s = std::to_string(inteiro(serie) % 1000);
        snprintf(serieDocumento, sizeof(serieDocumento), "%.3s", s.c_str());
    }

    // 2 stands when tpAmb is missing or empty, and an empty tpAmb is filled with it.
    int ambienteDoc = 2;
    xmlNodePtr tpAmb = filho(ide, "tpAmb");
    if (tpAmb) {
        if (temTexto(tpAmb)) ambienteDoc = (int)inteiro(tpAmb);
        char b[16];
        snprintf(b, sizeof(b), "%d", ambienteDoc);
        defineTexto(tpAmb, b);
    }
    if (temTexto(nNF)) numeroDocumento = (unsigned long)inteiro(nNF);

    if (automatico && CNPJbuffer[0]) {
        if (nNF) {
            // comoRecebido is set at the end of this block, so while it stays set another pass
            // keeps the number already in the document instead of reserving a new one.
            if (!comoRecebido && incrementarSequencial) {
                infoSerie = controleSequencial->ReservaNumeroNF(ambienteDoc, CNPJbuffer, serieDocumento, 0,
                                                                atoi(UFbuffer));
                if (infoSerie) {
                    numeroReservado = true;
                    numeroDocumento = infoSerie->numeroNF;
                    char b[24];
                    snprintf(b, sizeof(b), "%lu", numeroDocumento);
                    // calcula_chave reads the number from the tree, not from numeroDocumento, so
                    // the reserved one has to be written here.
                    defineTexto(nNF, b);
                } else if (strlen(CNPJbuffer) == 14) {
                    // The controller refused (read failed, series exhausted,
                    // limit): the input's number must not go out.
                    semNumero = true;
                }
            }
            comoRecebido = true;
        }
        // The element takes the shortened form, "001" becoming "1"; calcula_chave pads it to three
        // digits again for the key.
        if (serie) defineTexto(serie, serieDocumento);
    } else if (!automatico) {
        comoRecebido = true;
        numeroDoHospedeiro = numeroDocumento > 0 && CNPJbuffer[0];
    }

    // The controller switches only model 65 to 9, but a tipoEmissao that is already 9 also enters
    // the branch below.
    if (controleContingencia && controleContingencia->isContingencia() && modelo == 65) tipoEmissao = 9;
    if (tipoEmissao == 9) {
        std::string carimbo = carimboDataHora(minutosFusoEmissao(ide));
        char* justificativa = cfg->ParametroValorStr("CONTINGENCIA_XJUST");
        // Schema order: dhCont and xJust follow verProc.
        xmlNodePtr verProc = filho(ide, "verProc");
        xmlNodePtr dhCont = filho(ide, "dhCont");
        defineOuInsere(ide, dhCont, verProc, "dhCont", carimbo.c_str());
        // Looked up again because the first pointer is null when dhCont was just inserted, and
        // xJust needs it as its anchor.
        dhCont = filho(ide, "dhCont");
        defineOuInsere(ide, filho(ide, "xJust"), dhCont, "xJust",
                       justificativa ? justificativa : "Falha de comunicacao");
        // The parameter text belongs to this method; free accepts the null of an unset one.
        free(justificativa);
    } else {
        // Leaving contingency (or never in it): the authority refuses a normal
        // emission that carries its entry time or reason.
        tipoEmissao = 1;
        for (const char* nome : {"dhCont", "xJust"}) {
            xmlNodePtr n = filho(ide, nome);
            if (n) {
                // xmlFreeNode does not detach the node, so without the unlink the tree would keep
                // a pointer to freed memory.
                xmlUnlinkNode(n);
                xmlFreeNode(n);
            }
        }
    }
    // Written before the key is built, because tpEmis is one of its digits.
    xmlNodePtr tpEmisNo = filho(ide, "tpEmis");
    if (tpEmisNo) {
        char b[16];
        snprintf(b, sizeof(b), "%d", tipoEmissao);
        defineTexto(tpEmisNo, b);
    }

    // All four contact fields are needed; with one empty, the group is neither created nor
    // completed.
    if (empresa->RESPONSAVELTECNICO_CNPJ[0] && empresa->RESPONSAVELTECNICO_CONTATO[0] &&
        empresa->RESPONSAVELTECNICO_EMAIL[0] && empresa->RESPONSAVELTECNICO_FONE[0]) {
        xmlNodePtr resp = filho(inf, "infRespTec");
        if (!resp) resp = anexa(inf, "infRespTec", nullptr);
        struct {
            const char* nome;
            const char* valor;
        } campos[] = {{"CNPJ", empresa->RESPONSAVELTECNICO_CNPJ},
                      {"xContato", empresa->RESPONSAVELTECNICO_CONTATO},
                      {"email", empresa->RESPONSAVELTECNICO_EMAIL},
                      {"fone", empresa->RESPONSAVELTECNICO_FONE},
                      {"idCSRT", empresa->RESPONSAVELTECNICO_IDCSRT},
                      {"hashCSRT", ""}};
        // idCSRT and hashCSRT are the last two entries, so the loop's limit of 6 or 4 adds both or
        // neither.
        bool comCSRT = empresa->RESPONSAVELTECNICO_IDCSRT[0] && empresa->RESPONSAVELTECNICO_CSRT[0];
        for (int i = 0; i < (comCSRT ? 6 : 4); i++) {
            // The CSRT itself never enters the document: its hash is written
            // once the key exists.
            if (!filho(resp, campos[i].nome)) anexa(resp, campos[i].nome, campos[i].valor);
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, "numeraEPreencheDadosNF : finalizando");
    return 1;
}

// base64(SHA-1(CSRT + key)), as the layout defines hashCSRT.
void NFCe::gravaHashCSRT(DocumentoXML* documento) {
    Empresa* empresa = geral.empresa;
    if (!empresa || !empresa->RESPONSAVELTECNICO_IDCSRT[0] || !empresa->RESPONSAVELTECNICO_CSRT[0]) return;
    xmlNodePtr hash = filho(filho(infNFeDe(documento), "infRespTec"), "hashCSRT");
    // calcula_chave only returns the key, with "NFe" in front; chaveBuffer must already hold the
    // bare 44 characters, or the hash stays as it was.
    if (!hash || strlen(chaveBuffer) != 44) return;
    std::string entrada = std::string(empresa->RESPONSAVELTECNICO_CSRT) + chaveBuffer;
    unsigned char resumo[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char*)entrada.data(), entrada.size(), resumo);
    char* b64 = base64(resumo, sizeof(resumo));
    defineTexto(hash, b64 ? b64 : "");
    free(b64);
    // entrada holds the CSRT in clear, so its bytes are wiped before the string gives up its
    // memory.
    OPENSSL_cleanse(&entrada[0], entrada.size());
}

// Draws until cnfAceito agrees and returns eight digits in a string that the caller frees.
char* NFCe::calcula_cnf(DocumentoXML* documento) {
    Logger.loga(Log::APP, Log::INFO, 2, "calcula_cnf : iniciando");
    long long numero = inteiro(filho(filho(infNFeDe(documento), "ide"), "nNF"));
    char codigo[16];
    // Drawn from the system's generator: the code guards the consultation by
    // key against guessing.
    for (int tentativa = 0; tentativa < 1000; tentativa++) {
        unsigned char b[4];
        // A failed draw uses up an attempt, which keeps the loop bounded.
        if (nfceBytesAleatorios(b, 4) != 1) continue;
        // The four bytes form a 32-bit value and the remainder keeps eight digits: 4294967295
        // becomes 94967295. Smaller results are padded with zeros on the left.
        unsigned long v = ((unsigned long)b[0] << 24 | (unsigned long)b[1] << 16 | (unsigned long)b[2] << 8 | b[3]) %
                          100000000UL;
        snprintf(codigo, sizeof(codigo), "%08lu", v);
        if (cnfAceito(codigo, numero)) break;
        // Blanked so that a refused code is not taken for an accepted one after the loop.
        codigo[0] = '\0';
    }
    // Only a generator that keeps failing gets here.
    if (!codigo[0]) snprintf(codigo, sizeof(codigo), "%s", numero == 13572468LL ? "13572469" : "13572468");
    Logger.loga(Log::APP, Log::INFO, 2, "calcula_cnf : finalizando");
    return duplica(codigo);
}

// Joins cUF (2), year and month (4), CNPJ (14), mod (2), serie (3), nNF (9), tpEmis (1), cNF (8)
// and cDV (1): 44 digits after "NFe". The parts are appended in that order, and the caller owns
// the returned string.
char* NFCe::calcula_chave(DocumentoXML* documento) {
    char* codigo = calcula_cnf(documento);
    Logger.loga(Log::APP, Log::INFO, 2, "calcula_chave : iniciando");
    xmlNodePtr inf = infNFeDe(documento);
    xmlNodePtr ide = filho(inf, "ide");
    std::string chave = "NFe";
    chave += texto(filho(ide, "cUF")).substr(0, 2);

    xmlNodePtr dhEmi = filho(ide, "dhEmi");
    if (dhEmi) {
        std::string d = texto(dhEmi);
        // An empty date (a converted Envio without its zone) or one without a
        // zone is issued now: the key needs its year and month.
        if (d.size() <= 18) {
            d = carimboDataHora(minutosFusoEmissao(ide));
            defineTexto(dhEmi, d.c_str());
        }
        // Relies on the year-month-day order of the text: "2025-03-07T10:20:30-03:00" gives
        // "2503".
        chave += d.substr(2, 2) + d.substr(5, 2);
    }
    xmlNodePtr dhSaiEnt = filho(ide, "dhSaiEnt");
    // A full stamp with its offset has 25 characters and is kept; a shorter one is replaced by the
    // present time, and an empty one is left alone.
    if (temTexto(dhSaiEnt) && texto(dhSaiEnt).size() <= 24)
        defineTexto(dhSaiEnt, carimboDataHora(minutosFusoEmissao(ide)).c_str());

    chave += texto(filho(filho(inf, "emit"), "CNPJ"));
    chave += texto(filho(ide, "mod"));
    char b[32];
    // Series 1 enters as "001" and number 123 as "000000123". The widths are minimums, so a longer
    // number lengthens the key.
    snprintf(b, sizeof(b), "%03d", (int)inteiro(filho(ide, "serie")));
    chave += b;
    snprintf(b, sizeof(b), "%09lld", inteiro(filho(ide, "nNF")));
    chave += b;
    chave += texto(filho(ide, "tpEmis"));

    xmlNodePtr cNF = filho(ide, "cNF");
    if (cNF) {
        std::string proprio = texto(cNF);
        // The document's own code wins when it is not zero and has at least eight characters;
        // "00000000" or "1234" gives way to the drawn one.
        std::string usado = (atoll(proprio.c_str()) != 0 && proprio.size() > 7) ? proprio.substr(0, 63) : codigo;
        defineTexto(cNF, usado.c_str());
        chave += usado;
    }
    free(codigo);
    xmlNodePtr cDV = filho(ide, "cDV");
    if (cDV) {
        // The three letters of "NFe" take no part in the check digit, which covers at most the 43
        // digits before it.
        size_t n = chave.size() - 3;
        int dv = digitoVerificador(chave.c_str() + 3, n < 43 ? n : 43);
        snprintf(b, sizeof(b), "%d", dv);
        defineTexto(cDV, b);
        chave += b;
    }
    if (inf) xmlSetProp(inf, BAD_CAST "Id", BAD_CAST chave.c_str());
    Logger.loga(Log::APP, Log::INFO, 2, "calcula_chave : finalizando");
    return duplica(chave.c_str());
}
