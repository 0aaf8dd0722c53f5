/*
 * Turns the cloud service's answers into fields of a company record. The certificate answer is
 * parsed as XML and queried by element name; the Brazilian company answer is searched as plain
 * text, section by section, with leaf values cut out of each section. Paraguayan answers are JSON:
 * respostaUsavelPY first checks the reply and hands out its document, which
 * aplicaRespostaEmpresaPY then reads by path. A missing value is treated in two ways: some fields
 * are reset before reading, others keep what the record already held.
 */
#include "config/respostas_consulta.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "config/empresa.h"
#include "config/estado.h"
#include "config/validade_certificado.h"
#include "foundation/digitos.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"

namespace {

// The local wall clock at agora as yyyymmddhhmmss.
std::string horaLocal(time_t agora) {
    // tm counts years from 1900 and months from 0, hence the additions: 5 March 2024 at 14:07:09
    // gives "20240305140709".
    struct tm t;
    localtime_r(&agora, &t);
    char r[32];
    snprintf(r, sizeof r, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
             t.tm_sec);
    return r;
}

// Text of the first element of that name in the returned document.
std::string valor(DocumentoXML& d, const char* nome) {
    // local-name() matches whatever the namespace prefix, and the parentheses make [1] the first
    // match of the whole document rather than the first under each parent.
    char* v = d.xpath("(//*[local-name()='%s'])[1]", nome);
    return v ? v : "";
}

bool tem(DocumentoXML& d, const char* nome) {
    return d.xpath("(//*[local-name()='%s'])[1]", nome) != nullptr;
}

}  // namespace

void aplicaRespostaCertificado(Empresa* e, const std::string& documento, time_t agora, bool* vigente) {
    DocumentoXML d;
    // A document that is empty or does not load leaves both the record and *vigente untouched.
    if (documento.empty() || d.carregaDocumento(documento.c_str()) != 1 || !d.docXML()) return;
    if (tem(d, "CertDtaVencimento")) {
        std::string data = valor(d, "CertDtaVencimento");
        std::string hora = valor(d, "CertHoraVencimento");
        std::string momento;
        // Not a date: the stored validity stays as it is. A past moment stored
        // from garbage would refuse every NF-e/NFC-e.
        if (!momentoValidadeCertificado(data.c_str(), hora.c_str(), &momento)) {
            Logger.loga(Log::APP, Log::ERRO, 2,
                        "estado::verificaBuscaDataExpiracaoCertificado - data de vencimento invalida: %s %s",
                        data.c_str(), hora.c_str());
        } else {
            // The protected form is made with the record's CNPJ, so that field must be filled
            // before this call. An empty result means nothing is stored and *vigente stays as it
            // was.
            std::string protegido = protegeValidadeCertificado(momento, e->CNPJ);
            if (!protegido.empty()) {
                COPIA_CAMPO(e->CERTIFICADOVALIDADE, protegido.c_str());
                if (validadeVigente(momento.c_str(), agora)) {
                    *vigente = true;
                    // Stamped only for an expiry still ahead: an expired one is stored too, but
                    // the previous query time remains.
                    COPIA_CAMPO(e->DATAHORACONSULTAVALIDADECERTIFICADO, horaLocal(agora).c_str());
                } else {
                    *vigente = false;
                }
            }
        }
    }
    if (tem(d, "ImprimirUmaViaContingencia")) e->IMPRIMIRUMAVIACONTINGENCIA = atoi(valor(d, "ImprimirUmaViaContingencia").c_str());
    if (tem(d, "NTEmVigor")) {
        std::string nota = valor(d, "NTEmVigor");
        // A list that has grown past 150 characters is started afresh, so the note of this answer
        // becomes its first entry.
        if (strlen(e->NTEMVIGOR) > 150) e->NTEMVIGOR[0] = 0;
        std::string lista = e->NTEMVIGOR;
        // The 1 counts the "|" added after the note. With 150 characters already held, a note of
        // up to 48 still fits (150 + 48 + 1 = 199); a longer one is left out rather than cut.
        if (!nota.empty() && lista.find(nota) == std::string::npos && lista.size() + nota.size() + 1 <= 199) {
            lista += nota + "|";
            COPIA_CAMPO(e->NTEMVIGOR, lista.c_str());
        }
    }
}


namespace {

// The text between the first opening and the first closing tag of nome in
// texto; false when either is missing.
bool secao(const std::string& texto, const char* nome, std::string* saida) {
    // The ">" is part of the search, so "NFe" does not match "<NFCe>" or "<NFSe>". For the same
    // reason an opening tag with attributes is not found.
    std::string abre = std::string("<") + nome + ">";
    std::string fecha = std::string("</") + nome + ">";
    size_t i = texto.find(abre);
    if (i == std::string::npos) return false;
    i += abre.size();
    // The search starts after the opening tag, so a closing tag that stands earlier in the text is
    // passed over. On failure *saida keeps its old content.
    size_t f = texto.find(fecha, i);
    if (f == std::string::npos) return false;
    *saida = texto.substr(i, f - i);
    return true;
}

// A leaf value: the text between its tags with the XML escapes read back
// (an "&" of a URL arrives as "&amp;").
bool folha(const std::string& texto, const char* nome, std::string* saida) {
    std::string bruto;
    if (!secao(texto, nome, &bruto)) return false;
    std::string r;
    for (size_t i = 0; i < bruto.size(); i++) {
        static const char* const entidades[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                                                   {"&quot;", "\""}, {"&apos;", "'"}};
        bool trocou = false;
        for (const auto& e : entidades) {
            size_t n = strlen(e[0]);
            if (bruto.compare(i, n, e[0]) == 0) {
                r += e[1];
                // The loop's own i++ supplies the last step. Text already replaced is not read
                // again, so "&amp;lt;" becomes "&lt;" and not "<".
                i += n - 1;
                trocou = true;
                break;
            }
        }
        // An "&" that begins none of the five escapes, such as a numeric reference, is copied as
        // it stands.
        if (!trocou) r += bruto[i];
    }
    *saida = r;
    return true;
}

void copiaFolha(const std::string& texto, const char* nome, char* campo, size_t tamanho) {
    std::string v;
    // A missing tag leaves the field alone; callers that want it empty then must clear it first. A
    // tag with no text does empty it.
    if (folha(texto, nome, &v)) copiaCampo(campo, tamanho, v.c_str());
}
// A macro so that sizeof sees the array itself: inside the function campo is only a pointer. Use
// it with array fields only.
#define COPIA_FOLHA(texto, nome, campo) copiaFolha((texto), (nome), (campo), sizeof(campo))

std::string semInterrogacaoFinal(std::string v) {
    while (!v.empty() && v.back() == '?') v.pop_back();
    return v;
}

void copiaData(char* campo, size_t tamanho, char* data) {
    // Takes ownership of data. Null leaves the date already in the record.
    if (data) copiaCampo(campo, tamanho, data);
    free(data);
}

// DATA_VIGENCIA_QRV3 from the NFCe section's VigenciaQRCodeV3 (JSON).
void vigenciaQRCodeV3(Empresa* e, const std::string& nfce) {
    // Set before anything is read, so each early return below, and unreadable JSON, leaves this
    // date in force.
    COPIA_CAMPO(e->DATA_VIGENCIA_QRV3, "21001231");
    std::string texto;
    if (!folha(nfce, "VigenciaQRCodeV3", &texto) || texto.empty()) return;
    try {
        nlohmann::json lista = nlohmann::json::parse(texto);
        if (!lista.is_array()) return;
        for (const auto& item : lista) {
            if (!item.is_object() || !item.contains("UF")) continue;
            const auto& uf = item["UF"];
            // UF may arrive as a number or as text, 35 or "35"; another type becomes -1.
            int codigo = uf.is_number_integer() ? uf.get<int>() : uf.is_string() ? atoi(uf.get<std::string>().c_str()) : -1;
            // An entry with 99 applies whatever the record's UFCODIGO. The first entry that
            // matches decides, since both ways out below return.
            if (codigo != 99 && codigo != e->UFCODIGO) continue;
            auto data = [&](const char* membro) -> std::string {
                if (!item.contains(membro) || !item[membro].is_object() || !item[membro].contains("Data") ||
                    !item[membro]["Data"].is_string())
                    return "";
                return item[membro]["Data"].get<std::string>();
            };
            std::string h = data("Homologacao"), p = data("Producao");
            // Both dates must be present even though just one is used; otherwise the default stays
            // and later entries are not tried.
            if (h.size() < 8 || p.size() < 8) return;
            const std::string& escolhida = e->AMBIENTE == 2 ? h : p;
            int a = 0, m = 0, d = 0;
            char resto = 0;
            // resto detects trailing text: "2026-01-05" converts three items and gives "20260105",
            // while "2026-01-05T00:00:00" converts four and the default stays.
            if (sscanf(escolhida.c_str(), "%d-%d-%d%c", &a, &m, &d, &resto) == 3) {
                char r[32];
                snprintf(r, sizeof r, "%04d%02d%02d", a, m, d);
                COPIA_CAMPO(e->DATA_VIGENCIA_QRV3, r);
            }
            return;
        }
    } catch (const std::exception&) {
        Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresa - VigenciaQRCodeV3 ilegivel");
    }
}

// The certificate file of the answer: its key and expiry replace the stored
// ones when they differ. The password opens the file and is then wiped.
bool certificadoDaResposta(Empresa* e, const std::string& certificado) {
    bool novo = false;
    std::string pfx, senha;
    if (!folha(certificado, "ArquivoPFX", &pfx) || pfx.empty()) return false;
    // The result is not checked: without the tag the file is tried with an empty password.
    folha(certificado, "Senha", &senha);
    long tamanho = 0;
    unsigned char* dados = decode_base64(&pfx[0], &tamanho);
    char* privada = nullptr;
    char* publica = nullptr;
    char* expiracao = nullptr;
    // A failed or empty decode takes the value 1, so it ends in the same error branch as a file
    // that does not open.
    int rc = dados && tamanho > 0
                 ? seguranca_obtem_privkey_pubkey_expiracao_certificado(dados, (unsigned long)tamanho, senha.c_str(),
                                                                        &privada, &publica, &expiracao)
                 : 1;
    if (!senha.empty()) OPENSSL_cleanse(&senha[0], senha.size());
    if (dados) {
        // The decoded file carries the private key, so its bytes are overwritten before the memory
        // goes back to the heap.
        OPENSSL_cleanse(dados, (size_t)tamanho);
        free(dados);
    }
    if (rc == 0 && privada && expiracao) {
        Logger.loga(Log::APP, Log::INFO, 2, "estado::consultarCadastroEmpresa - exp=%s", expiracao);
        // UTCTime "yymmddhhmmssZ", or GeneralizedTime "yyyymmddhhmmssZ" from 2050 on.
        std::string digitos;
        for (const char* p = expiracao; *p; p++)
            if (*p >= '0' && *p <= '9') digitos += *p;
        // "270331235959Z" has 12 digits and becomes "20270331235959"; the longer form already has
        // its century. Any other length fails the check for 14 below and changes nothing.
        std::string quatorze = digitos.size() == 12 ? "20" + digitos : digitos.substr(0, 14);
        // Either difference is enough: the same key with another expiry is stored again, and an
        // identical pair is not reported as new.
        if (quatorze.size() == 14 &&
            (strcmp(privada, e->getUnencryptedPkcs12()) != 0 || quatorze != e->DATA_EXPIRACAO_CERTIFICADO)) {
            // The expiry is written only once the key has been accepted, so the record does not
            // pair an old key with a new date.
            if (e->setEncryptedPkcs12(privada) == 0) {
                COPIA_CAMPO(e->DATA_EXPIRACAO_CERTIFICADO, quatorze.c_str());
                novo = true;
            } else {
                Logger.loga(Log::APP, Log::ERRO, 0, "estado::consultarCadastroEmpresa - certificado nao protegido");
            }
        }
    } else {
        Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresa - certificado nao aberto (rc=%d)", rc);
    }
    // Done outside the branches because a key may have been handed back even when the opening did
    // not fully succeed.
    if (privada) {
        OPENSSL_cleanse(privada, strlen(privada));
        free(privada);
    }
    free(publica);
    free(expiracao);
    return novo;
}

}  // namespace

bool aplicaRespostaEmpresaBR(Empresa* e, const std::string& d) {
    std::string v;
    // Without UFCodigo the text is not taken for a company answer: the function leaves before the
    // resets below, and the record is unchanged.
    if (!folha(d, "UFCodigo", &v)) return false;
    // Must come before vigenciaQRCodeV3, which picks its entry by this code.
    e->UFCODIGO = atoi(v.c_str());

    std::string rt;
    // Emptied first so that a section or tag absent from the answer does not leave the previous
    // values standing.
    e->RESPONSAVELTECNICO_CNPJ[0] = e->RESPONSAVELTECNICO_CONTATO[0] = e->RESPONSAVELTECNICO_EMAIL[0] = 0;
    e->RESPONSAVELTECNICO_FONE[0] = e->RESPONSAVELTECNICO_IDCSRT[0] = e->RESPONSAVELTECNICO_CSRT[0] = 0;
    if (secao(d, "ResponsavelTecnico", &rt)) {
        COPIA_FOLHA(rt, "CNPJ", e->RESPONSAVELTECNICO_CNPJ);
        COPIA_FOLHA(rt, "Contato", e->RESPONSAVELTECNICO_CONTATO);
        COPIA_FOLHA(rt, "Email", e->RESPONSAVELTECNICO_EMAIL);
        COPIA_FOLHA(rt, "Fone", e->RESPONSAVELTECNICO_FONE);
        COPIA_FOLHA(rt, "IdCSRT", e->RESPONSAVELTECNICO_IDCSRT);
        COPIA_FOLHA(rt, "CSRT", e->RESPONSAVELTECNICO_CSRT);
    }

    std::string info;
    // Both URLs are stored without their trailing "?"; when absent they end up empty.
    e->URLQRCODE[0] = e->URLCONSCHAVE[0] = 0;
    if (secao(d, "InformacoesAdicionais", &info)) {
        if (folha(info, "URLQRCode", &v)) COPIA_CAMPO(e->URLQRCODE, semInterrogacaoFinal(v).c_str());
        if (folha(info, "URLConsChave", &v)) COPIA_CAMPO(e->URLCONSCHAVE, semInterrogacaoFinal(v).c_str());
    }

    e->IDTOKENCSCSEFAZ = 0;
    e->IDTOKENNFCE = 0;
    e->CSCSEFAZ[0] = e->CSCNFCE[0] = 0;
    std::string p;
    if (secao(d, "Parametros", &p)) {
        // The validity dates are not reset like the fields above: when no date is found, copiaData
        // keeps the stored one.
        copiaData(e->DATA_VIGENCIA_RTCGERAL, sizeof e->DATA_VIGENCIA_RTCGERAL,
                  geral.buscaDataVigenciaReformaTributaria(&p[0], e->AMBIENTE));
        std::string n;
        if (secao(p, "NFCe", &n)) {
            if (folha(n, "IDTokenCscSEFAZ", &v)) {
                e->IDTOKENCSCSEFAZ = atoi(v.c_str());
                Logger.loga(Log::APP, Log::INFO, 2, "estado::consultarCadastroEmpresa - encontrou idToken");
            }
            if (folha(n, "CscSEFAZ", &v)) {
                COPIA_CAMPO(e->CSCSEFAZ, v.c_str());
                Logger.loga(Log::APP, Log::INFO, 2, "estado::consultarCadastroEmpresa - encontrou CSC");
            }
            // This value and the next are looked up in the whole Parametros text, not just its
            // NFCe section, though they are read only when that section exists.
            COPIA_FOLHA(p, "CSCNFCe", e->CSCNFCE);
            if (folha(p, "IdTokenNFCe", &v)) e->IDTOKENNFCE = atoi(v.c_str());
            vigenciaQRCodeV3(e, n);
            copiaData(e->DATA_VIGENCIA_RTCNFCE, sizeof e->DATA_VIGENCIA_RTCNFCE,
                      geral.buscaDataVigenciaReformaTributaria(&n[0], e->AMBIENTE));
        } else {
            Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresa - nao encontrou dadosNFCe");
        }
        std::string s;
        if (secao(p, "NFe", &s))
            copiaData(e->DATA_VIGENCIA_RTCNFE, sizeof e->DATA_VIGENCIA_RTCNFE,
                      geral.buscaDataVigenciaReformaTributaria(&s[0], e->AMBIENTE));
        else
            Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresa - nao encontrou dadosNFe");
        if (secao(p, "NFSe", &s))
            copiaData(e->DATA_VIGENCIA_RTCNFSE, sizeof e->DATA_VIGENCIA_RTCNFSE,
                      geral.buscaDataVigenciaReformaTributaria(&s[0], e->AMBIENTE));
        else
            Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresa - nao encontrou dadosNFSe");
    } else {
        Logger.loga(Log::APP, Log::ERRO, 2, "estado::consultarCadastroEmpresa - nao encontrou dadosParametros");
    }

    // These defaults hold when the section or a single tag is missing.
    e->NFCE_MODELODANFE = 1;
    e->NFCE_FORMATODANFE = e->NFCE_IMPACRESCDESCITENS = e->NFCE_IMPCPFDESTMASC = e->NFCE_NAOIMPENDERDEST = 0;
    std::string impressao, n;
    // This is the NFCe section inside Impressao, a different one from that in Parametros; cutting
    // out the outer section first keeps them apart.
    if (secao(d, "Impressao", &impressao) && secao(impressao, "NFCe", &n)) {
        if (folha(n, "ModeloDANFE", &v)) e->NFCE_MODELODANFE = atoi(v.c_str());
        // Exact comparison: only "R" here, and "S" in the flags below, gives 1; a lower-case
        // letter gives 0.
        if (folha(n, "FormatoDANFE", &v)) e->NFCE_FORMATODANFE = v == "R" ? 1 : 0;
        if (folha(n, "ImpAcrescDescItens", &v)) e->NFCE_IMPACRESCDESCITENS = v == "S" ? 1 : 0;
        if (folha(n, "ImprimirMascaraCPFDst", &v)) e->NFCE_IMPCPFDESTMASC = v == "S" ? 1 : 0;
        if (folha(n, "NaoImprimeEnderecoDst", &v)) e->NFCE_NAOIMPENDERDEST = v == "S" ? 1 : 0;
    }

    std::string c;
    bool novo = false;
    if (secao(d, "Certificado", &c)) {
        novo = certificadoDaResposta(e, c);
        // This section holds the certificate file and its password as text, so it is overwritten
        // once used.
        OPENSSL_cleanse(&c[0], c.size());
    }
    // Only the certificate decides the result: false does not mean that the other fields stayed
    // the same.
    return novo;
}


namespace {

bool codigo100(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("Encabezado") || !j["Encabezado"].is_object()) return false;
    // The code is accepted as the text "100" or the integer 100. A missing one becomes a null
    // value, which fails both tests.
    const nlohmann::json& c = j["Encabezado"].value("CodMensaje", nlohmann::json());
    if (c.is_string()) return c.get<std::string>() == "100";
    if (c.is_number_integer()) return c.get<long>() == 100;
    return false;
}

}  // namespace

nlohmann::json respostaUsavelPY(const std::string& texto) {
    // With exceptions turned off, malformed text gives a discarded value, the same sign used below
    // for an unusable answer.
    nlohmann::json r = nlohmann::json::parse(texto, nullptr, false);
    if (r.is_discarded() || !codigo100(r)) return nlohmann::json::value_t::discarded;
    if (!r.contains("ListadoDocumentos") || !r["ListadoDocumentos"].is_array() || r["ListadoDocumentos"].empty())
        return nlohmann::json::value_t::discarded;
    // Only the first document of the list is used.
    nlohmann::json d = r["ListadoDocumentos"][0];
    // The reply's own header only says an answer arrived: an object must
    // carry the service's code 100 too (an error page or "{}" is no answer).
    if (d.is_object() && !codigo100(d)) return nlohmann::json::value_t::discarded;
    return d;
}

// Text of a scalar member at the path; false when absent or null.
namespace {

bool texto(const nlohmann::json& d, const char* caminho, std::string* saida) {
    try {
        // contains and at share one pointer, so a missing step anywhere along the path gives
        // false. A number or boolean comes back as its JSON text, 7 as "7"; null, lists and
        // objects count as absent.
        nlohmann::json::json_pointer p(caminho);
        if (!d.contains(p)) return false;
        const nlohmann::json& v = d.at(p);
        if (v.is_string()) *saida = v.get<std::string>();
        else if (v.is_number() || v.is_boolean()) *saida = v.dump();
        else return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string textoMembro(const nlohmann::json& o, const char* nome) {
    // The presence test has to come first: operator[] on a const object must not be given a
    // missing key.
    if (!o.is_object() || !o.contains(nome)) return "";
    const nlohmann::json& v = o[nome];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return "";
}

bool atividades(const nlohmann::json& d, std::string* lista) {
    // False means there is no list at all; a list without a usable entry still returns true with
    // nothing added.
    if (!d.contains("ActividadesEconomicas") || !d["ActividadesEconomicas"].is_array()) return false;
    for (const nlohmann::json& a : d["ActividadesEconomicas"]) {
        std::string codigo = textoMembro(a, "CodActividadEconomica");
        std::string descricao = textoMembro(a, "DescActividadEconomica");
        if (codigo.empty() || descricao.empty()) continue;
        std::string peca = codigo + "#" + descricao + ";";
        // An entry that would pass 1999 characters is skipped whole and the loop goes on: at 1990,
        // one of 12 is left out but a later one of 9 still fits.
        if (lista->size() + peca.size() > 1999) continue;
        *lista += peca;
    }
    return true;
}

}  // namespace

void aplicaRespostaEmpresaPY(Empresa* e, const nlohmann::json& d) {
    std::string v;
    // Nothing is reset beforehand, unlike in the Brazilian reader. An empty text does count as a
    // value: it makes this number 0 and empties the text fields below.
    if (texto(d, "/Empresa/EmpIdCSC", &v)) e->IDTOKENCSCSEFAZ = atoi(v.c_str());
    if (texto(d, "/Empresa/EmpCSC", &v)) COPIA_CAMPO(e->CSCSEFAZ, v.c_str());
    // Cut to the first three characters: "0012" is stored as "001". The next two fields keep one
    // character each.
    if (texto(d, "/EmpCodEstablecimiento", &v)) COPIA_CAMPO(e->COD_ESTABLECIMIENTO, v.substr(0, 3).c_str());
    if (texto(d, "/Parametros/CodSistemaFacturacion", &v))
        COPIA_CAMPO(e->COD_SISTEMA_FACTURACION, v.substr(0, 1).c_str());
    if (texto(d, "/NumRucDigitoVerificadorEmisor", &v)) COPIA_CAMPO(e->NUM_RUC_DV, v.substr(0, 1).c_str());
    std::string lista;
    // The second test keeps the stored activities when the answer's list yields no usable entry.
    if (atividades(d, &lista) && !lista.empty()) COPIA_CAMPO(e->LST_ATIVIDADES_ECONOMICAS, lista.c_str());
    if (texto(d, "/Parametros/HusoFech", &v)) COPIA_CAMPO(e->HUSO_FECH, v.c_str());
    if (texto(d, "/Empresa/CodTipoRegimenEmisor", &v)) COPIA_CAMPO(e->COD_TIPO_REGIMEN_EMISOR, v.c_str());
}

