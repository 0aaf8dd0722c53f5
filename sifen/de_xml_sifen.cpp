#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/createxml.h"
#include "foundation/documento_json.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "nfe/nfce.h"
#include "sifen/de.h"
#include "sifen/de_xml_sifen.h"
#include "sifen/layout_integracion_kovrena.h"

namespace {

const char* const NS_SIFEN = "http://ekuatia.set.gov.py/sifen/xsd";
const char* const NS_XSI = "http://www.w3.org/2001/XMLSchema-instance";

// A document the schema would refuse is not written: the code to report and
// why, in Spanish, for the host and the log alike.
struct RecusaSifen {
    int codigo;
    std::string motivo;
};

const int ERRO_ESCRITA = 999;
const int ERRO_PAGAMENTO = 993;
const int ERRO_ITEM = 997;

[[noreturn]] void recusaEscrita(int codigo, const std::string& motivo) { throw RecusaSifen{codigo, motivo}; }

// The leading integer as the padded tags read it: optional white space, an
// optional sign, digits. Only whether it is 0 matters to the callers.
bool inteiroInicialZero(const char* texto) {
    if (!texto) return true;
    const char* p = texto;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (*p == '+' || *p == '-') p++;
    for (; *p >= '0' && *p <= '9'; p++)
        if (*p != '0') return false;
    return true;
}

// Whether the leading decimal of the text is above 0, read digit by digit so
// that the host's locale (a decimal comma under pt_BR) plays no part.
bool maiorQueZero(const char* texto) {
    if (!texto) return false;
    const char* p = texto;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negativo = false;
    if (*p == '+' || *p == '-') negativo = *p++ == '-';
    bool digito = false;
    for (; *p >= '0' && *p <= '9'; p++) digito = digito || *p != '0';
    if (*p == '.')
        for (p++; *p >= '0' && *p <= '9'; p++) digito = digito || *p != '0';
    return digito && !negativo;
}

// The first code point that XML 1.0 cannot carry in a UTF-8 text the JSON
// parser has already checked; -1 when there is none.
long proibidoXML(const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return c;
        // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
        if (c == 0xEF && i + 2 < s.size() && (unsigned char)s[i + 1] == 0xBF &&
            ((unsigned char)s[i + 2] == 0xBE || (unsigned char)s[i + 2] == 0xBF))
            return 0xFFFE + ((unsigned char)s[i + 2] - 0xBE);
    }
    return -1;
}

[[noreturn]] void recusaProibido(const std::string& caminho, long codigo) {
    char u[16];
    snprintf(u, sizeof(u), "U+%04lX", codigo);
    recusaEscrita(ERRO_ESCRITA, "La solicitud tiene en " + caminho + " el carácter " + u +
                                    ", que XML 1.0 no admite: quítelo del texto.");
}

// The reader keeps the control characters XML cannot carry escaped, so one
// sent as "\u0001" would reach the XML as six harmless characters
// that no longer say what was sent; it is looked for in the request itself.
void procuraProibido(const nlohmann::json& no, std::string& caminho) {
    if (no.is_string()) {
        long c = proibidoXML(no.get_ref<const std::string&>());
        if (c >= 0) recusaProibido(caminho, c);
    } else if (no.is_object()) {
        for (auto it = no.begin(); it != no.end(); ++it) {
            size_t n = caminho.size();
            caminho += '/';
            caminho += it.key();
            long c = proibidoXML(it.key());
            if (c >= 0) recusaProibido(caminho, c);
            procuraProibido(it.value(), caminho);
            caminho.resize(n);
        }
    } else if (no.is_array()) {
        for (size_t i = 0; i < no.size(); i++) {
            size_t n = caminho.size();
            char indice[24];
            snprintf(indice, sizeof(indice), "/%zu", i);
            caminho += indice;
            procuraProibido(no[i], caminho);
            caminho.resize(n);
        }
    }
}

// The Canonical XML 1.0 text of the document createxml would build from the
// same calls, written straight into one buffer: no tree, no
// canonicalisation pass. It keeps createxml's rules for values (UTF-8,
// Latin-1 bytes read as such, characters XML cannot carry refused) and
// libxml2's canonical escaping. It serves this writer only: fixed element
// names, and namespaces and attributes given in canonical order (default
// namespace, prefixed ones, then the attributes) on an element before its
// first child. The tree writer stays as the reference the tests compare
// it with.
class TextoCanonico {
public:
    int Inicia() {
        texto.clear();
        texto.reserve(1 << 16);
        abertos.clear();
        inicioPendente = false;
        invalido = false;
        faixa = DE::FaixaDE();
        faixaValida = true;
        return 1;
    }
    int AbreGrupo(const char* nome) {
        terminaInicio();
        if (abertos.size() == 1 && strcmp(nome, "DE") == 0) faixa.inicio = texto.size();
        texto += '<';
        texto += nome;
        abertos.push_back(nome);
        inicioPendente = true;
        return 1;
    }
    int FechaGrupo() {
        if (abertos.empty()) return -1;
        terminaInicio();
        texto += "</";
        texto += abertos.back();
        texto += '>';
        if (abertos.size() == 2 && strcmp(abertos.back(), "DE") == 0) faixa.fim = texto.size();
        abertos.pop_back();
        return 1;
    }
    int ElementoTexto(const char* nome, const char* valor) {
        if (abertos.empty() || !nome || !valor) return -1;
        const char* v = valor;
        size_t n = strlen(valor);
        if (!jaUTF8XML(valor, n)) {
            if (!valorParaXML(valor, n, convertido)) {
                invalido = true;
                return -1;
            }
            v = convertido.data();
            n = convertido.size();
        }
        terminaInicio();
        texto += '<';
        texto += nome;
        texto += '>';
        escapaTextoCanonico(texto, v, n);
        texto += "</";
        texto += nome;
        texto += '>';
        return 0;
    }
    int Namespace(const char* uri, const char* prefixo) {
        if (!inicioPendente || !uri) return -1;
        // Only the root's declarations are in scope of the DE; one on an
        // inner element would leave the recorded place unusable.
        if (abertos.size() != 1) faixaValida = false;
        else if (faixa.nsFim == 0) faixa.nsInicio = texto.size();
        texto += prefixo ? " xmlns:" : " xmlns";
        if (prefixo) texto += prefixo;
        texto += "=\"";
        escapaAtributo(uri, strlen(uri));
        texto += '"';
        if (abertos.size() == 1) faixa.nsFim = texto.size();
        return 1;
    }
    int Atributo(const char* nome, const char* valor) {
        if (!inicioPendente || !nome || !valor) return -1;
        if (!valorParaXML(valor, strlen(valor), convertido)) {
            invalido = true;
            return -1;
        }
        // Line ends as createxml stores them: CR LF and a lone CR give LF.
        std::string normal;
        for (size_t i = 0; i < convertido.size(); i++) {
            if (convertido[i] == '\r') {
                normal += '\n';
                if (i + 1 < convertido.size() && convertido[i + 1] == '\n') i++;
            } else {
                normal += convertido[i];
            }
        }
        texto += ' ';
        texto += nome;
        texto += "=\"";
        escapaAtributo(normal.data(), normal.size());
        texto += '"';
        return 1;
    }
    // The text (new heap string, the caller frees it); NULL while an element
    // is open or after a refused value.
    char* Dados() {
        if (invalido || !abertos.empty()) return nullptr;
        char* r = static_cast<char*>(malloc(texto.size() + 1));
        if (r) memcpy(r, texto.c_str(), texto.size() + 1);
        return r;
    }

    // Where the DE element and the root's namespace declarations lie in the
    // text Dados gave; tamanho 0 when not found.
    DE::FaixaDE faixaDE(const char* dados) const {
        DE::FaixaDE f;
        if (!dados || !faixaValida || faixa.fim <= faixa.inicio || faixa.nsFim < faixa.nsInicio) return f;
        f = faixa;
        f.texto = dados;
        f.tamanho = texto.size();
        return f;
    }

private:
    std::string texto;
    std::string convertido;
    DE::FaixaDE faixa;
    bool faixaValida = true;
    std::vector<const char*> abertos;
    bool inicioPendente = false;
    bool invalido = false;

    void terminaInicio() {
        if (!inicioPendente) return;
        texto += '>';
        inicioPendente = false;
    }
    // Already UTF-8 with only characters XML carries: the value as
    // valorParaXML would give it, so nothing to convert or refuse.
    static bool jaUTF8XML(const char* v, size_t n) {
        const unsigned char* p = (const unsigned char*)v;
        const unsigned char* fim = p + n;
        while (p < fim) {
            unsigned char c = *p;
            if (c < 0x80) {
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
                p++;
                continue;
            }
            int k = tamanhoUTF8(p);
            if (k == 0) return false;
            // U+FFFE and U+FFFF.
            if (k == 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return false;
            p += k;
        }
        return true;
    }
    void escapaAtributo(const char* v, size_t n) {
        for (size_t i = 0; i < n; i++) {
            switch (v[i]) {
                case '&': texto += "&amp;"; break;
                case '<': texto += "&lt;"; break;
                case '"': texto += "&quot;"; break;
                case '\t': texto += "&#x9;"; break;
                case '\n': texto += "&#xA;"; break;
                case '\r': texto += "&#xD;"; break;
                default: texto += v[i];
            }
        }
    }
};

// One run of the writer: one function per group of the schema, in the
// schema's order, so a tag's code is found from the tag's name.
template <class X>
class EscritaSifen {
public:
    EscritaSifen(DE& de, X& x, stEmisionLayout& l, Empresa& empresa)
        : de(de), x(x), l(l), empresa(empresa) {}

    void rDE();

private:
    DE& de;
    X& x;
    stEmisionLayout& l;
    Empresa& empresa;

    void abre(const char* tag) {
        if (x.AbreGrupo(tag) != 1) recusaEscrita(ERRO_ESCRITA, std::string("No se pudo crear el grupo ") + tag + " del DE.");
    }
    void fecha() { x.FechaGrupo(); }
    // Plain text, escaped on output: "&amp;" in a name stays five characters.
    void sempre(const char* tag, const char* valor) {
        if (x.ElementoTexto(tag, valor ? valor : "") != 0)
            recusaEscrita(ERRO_ESCRITA, std::string("El valor del campo ") + tag +
                                            " no es texto que XML admita (UTF-8 o Latin-1, sin caracteres de control).");
    }
    // The leaf rule: an empty value writes nothing.
    void folha(const char* tag, const char* valor) {
        if (valor && *valor) sempre(tag, valor);
    }
    void folha(const char* tag, const CampoLayout& campo) { folha(tag, campo->getStr()); }
    // A total the schema requires, which a request may leave out when it is
    // 0: written as 0 rather than left out.
    void totalObrigatorio(const char* tag, const CampoLayout& campo) {
        sempre(tag, campo->isEmpty() ? "0" : campo->getStr());
    }
    // A number padded with zeros to its field; a wider one is another
    // document, establishment or cheque, so it is refused, never cut.
    void preenchido(const char* tag, const char* chave, const CampoLayout& campo, int largura,
                    bool zeroAceito = true, int codigo = ERRO_ESCRITA) {
        const char* p = campo->padL(largura, "0");
        if (!p) return;
        const std::string nome = std::string("El campo ") + tag + " (" + chave + " \"" + campo->getStr() + "\")";
        if ((int)strlen(p) != largura || strspn(p, "0123456789") != (size_t)largura)
            recusaEscrita(codigo, nome + " no cabe en " + std::to_string(largura) + " dígitos.");
        if (!zeroAceito && strspn(p, "0") == (size_t)largura) recusaEscrita(codigo, nome + " no puede ser 0.");
        sempre(tag, p);
    }
    static void limite(int quantidade, int maximo, const char* tag, int codigo = ERRO_ESCRITA) {
        if (quantidade > maximo)
            recusaEscrita(codigo, std::string("El DE admite como máximo ") + std::to_string(maximo) + " " + tag +
                                      "; la solicitud tiene " + std::to_string(quantidade) + ".");
    }
    bool presente(DE::GrupoPresente g) const { return de.gruposPresentes[g] == 1; }
    bool impuesto(const char* tipo) const { return l.IdDocumento.CodTipoImpuesto->isEqual(tipo); }

    void DE_();
    void gOpeDE();
    void gTimb();
    void gDatGralOpe();
    void gOpeCom();
    void gEmis();
    void gActEco();
    void gRespDE();
    void gDatRec();
    void gDtipDE();
    void gCamFE();
    void gCompPub();
    void gCamAE();
    void gCamNCDE();
    void gCamNRE();
    void gCamCond();
    void gPaConEIni(ItemDatosTipoPagoContado& r);
    void gPagTarCD(const stPagoTarjeta& t);
    void gPagCheq(const stPagoCheque& c);
    void gPagCred();
    void gCuotas(const ItemDatosCuotas& c);
    void gCamItem(ItemDatosItem& item, bool primeiro);
    void gValorItem(const stDatosValorItem& v);
    void gValorRestaItem(const stDatosValorRestaItem& r);
    void gCamIVA(const stDatosIvaItem& i);
    void gRasMerc(const stDatosRastreo& r);
    void gVehNuevo();
    void gCamEsp();
    void gGrupEner();
    void gGrupSeg();
    void gGrupPolSeg(const ItemDatosSegurosPoliza& p);
    void gGrupSup();
    void gGrupAdi();
    void gTransp();
    void gCamSal();
    void gCamEnt(const ItemDatosTransporteEntrega& e);
    void gVehTras(const ItemDatosTransporteVehiculo& v);
    void gCamTrans();
    void gTotSub();
    void gCamGen();
    void gCamCarg();
    void gCamDEAsoc(const ItemDocumentosAsociados& a);
};

template <class X>
void EscritaSifen<X>::rDE() {
    abre("rDE");
    x.Namespace(NS_SIFEN, nullptr);
    x.Namespace(NS_XSI, "xsi");
    x.Atributo("xsi:schemaLocation", (std::string(NS_SIFEN) + " siRecepDE_v150.xsd").c_str());
    folha("dVerFor", l.IdDocumento.NumVersion);
    DE_();
    fecha();
}

template <class X>
void EscritaSifen<X>::DE_() {
    // The Id and the tags it is made of come from the identification step.
    if (strlen(de.cdc) != 44 || strspn(de.cdc, "0123456789") != 44) recusaEscrita(ERRO_ESCRITA, "El DE no tiene un CDC de 44 dígitos.");
    abre("DE");
    x.Atributo("Id", de.cdc);
    sempre("dDVId", de.dvCdc);
    sempre("dFecFirma", de.fechaEmision);
    sempre("dSisFact", empresa.COD_SISTEMA_FACTURACION);
    gOpeDE();
    gTimb();
    gDatGralOpe();
    gDtipDE();
    if (presente(DE::gTotSub)) gTotSub();
    if (presente(DE::gCamGen)) gCamGen();
    int n = l.DocumentosAsociados.length();
    limite(n, 99, "gCamDEAsoc");
    for (int i = 0; i < n; i++) gCamDEAsoc(*l.DocumentosAsociados.item(i));
    fecha();
}

template <class X>
void EscritaSifen<X>::gOpeDE() {
    abre("gOpeDE");
    // A contingency document carries its type in the QR group, not here.
    sempre("iTipEmi", "1");
    folha("dDesTipEmi", l.IdDocumento.DescTipoEmision);
    // A zero code is no code: the schema wants 1 to 999999999.
    if (strlen(de.codigoSeguridad) != 9 || strspn(de.codigoSeguridad, "0123456789") != 9 ||
        strspn(de.codigoSeguridad, "0") == 9)
        recusaEscrita(ERRO_ESCRITA, "El código de seguridad del DE no es válido.");
    sempre("dCodSeg", de.codigoSeguridad);
    folha("dInfoEmi", l.IdDocumento.DescInformacionesDocumento);
    folha("dInfoFisc", l.IdDocumento.DescInformacionesFisco);
    fecha();
}

template <class X>
void EscritaSifen<X>::gTimb() {
    const stIdDocumento& id = l.IdDocumento;
    abre("gTimb");
    // The schema knows types 1, 4 to 7, 9 and 10; the CDC holds the same
    // number, so "01" is written 1.
    const char* tipo = id.CodTipoDocumento->getStr();
    char* fim = nullptr;
    long t = tipo ? strtol(tipo, &fim, 10) : 0;
    bool conhecido = tipo && fim && *fim == '\0' && tipo[0] >= '0' && tipo[0] <= '9' &&
                     (t == 1 || (t >= 4 && t <= 7) || t == 9 || t == 10);
    if (!conhecido)
        recusaEscrita(ERRO_ESCRITA, std::string("CodTipoDocumento ") + (tipo ? "\"" + std::string(tipo) + "\"" : "ausente") +
                                        " no es un tipo de DE que SIFEN acepte: 1, 4, 5, 6, 7, 9 o 10.");
    sempre("iTiDE", std::to_string(t).c_str());
    folha("dDesTiDE", id.DescTipoDocumento);
    folha("dNumTim", id.NumTimbrado);
    preenchido("dEst", "CodEstablecimiento", id.CodEstablecimiento, 3);
    preenchido("dPunExp", "CodPuntoExpedicion", id.CodPuntoExpedicion, 3);
    preenchido("dNumDoc", "NumDocumento", id.NumDocumento, 7, false);
    folha("dSerieNum", id.DescSerie);
    folha("dFeIniT", id.FechInicioTimbrado->dateStr());
    fecha();
}

template <class X>
void EscritaSifen<X>::gDatGralOpe() {
    abre("gDatGralOpe");
    folha("dFeEmiDE", l.IdDocumento.FechEmision->dateTimeStr());
    if (presente(DE::gOpeCom)) gOpeCom();
    gEmis();
    gDatRec();
    fecha();
}

template <class X>
void EscritaSifen<X>::gOpeCom() {
    const stIdDocumento& id = l.IdDocumento;
    abre("gOpeCom");
    folha("iTipTra", id.CodTipoTransacion);
    folha("dDesTipTra", id.DescTipoTransacion);
    folha("iTImp", id.CodTipoImpuesto);
    folha("dDesTImp", id.DescTipoImpuesto);
    folha("cMoneOpe", id.CodMonedaOperacion);
    folha("dDesMoneOpe", id.DescMonedaOperacion);
    // No currency counts as guaranies: no exchange condition to give.
    if (!id.CodMonedaOperacion->isEmpty() && !id.CodMonedaOperacion->isEqual("PYG"))
        folha("dCondTiCam", id.CodCondicionTipoCambio);
    if (id.CodCondicionTipoCambio->isEqual("1") && !inteiroInicialZero(id.MonTipoCambioOperacion->getStr()))
        folha("dTiCam", id.MonTipoCambioOperacion);
    folha("iCondAnt", id.CodCondicionAticipo);
    folha("dDesCondAnt", id.DescCondicionAticipo);
    fecha();
}

template <class X>
void EscritaSifen<X>::gEmis() {
    const stEmisor& e = l.Emisor;
    abre("gEmis");
    // The RUC as the number it is: the schema takes no leading zero (the CDC
    // holds it with eight digits).
    if (de.rucEmisorNumero < 1 || de.rucEmisorNumero > 99999999)
        recusaEscrita(ERRO_ESCRITA, "NumRUCEmisor no es un RUC de 1 a 8 dígitos.");
    sempre("dRucEm", std::to_string((long long)de.rucEmisorNumero).c_str());
    // The digit the CDC was made with.
    sempre("dDVEmi", de.dvEmisor);
    folha("iTipCont", e.CodTipoContribuyenteEmisor);
    folha("cTipReg", e.CodTipoRegimenEmisor);
    folha("dNomEmi", e.DescNombreEmisor->updateCharEspEmissao());
    folha("dNomFanEmi", e.DescNombreFantasiaEmisor->updateCharEspEmissao());
    folha("dDirEmi", e.DescDirecionEmisor->updateCharEspEmissao());
    folha("dNumCas", e.NumNumeroCasaEmisor);
    folha("dCompDir1", e.DescComplementoEmisor->updateCharEspEmissao());
    folha("dCompDir2", e.DescComplemento2Emisor->updateCharEspEmissao());
    folha("cDepEmi", e.CodDepartamentoEmisor);
    folha("dDesDepEmi", e.DescDepartamentoEmisor);
    folha("cDisEmi", e.CodDistritoEmisor);
    folha("dDesDisEmi", e.DescDistritoEmisor);
    preenchido("cCiuEmi", "CodCiudadEmisor", e.CodCiudadEmisor, 5);
    folha("dDesCiuEmi", e.DescCiudadEmisor);
    folha("dTelEmi", e.NumTelefonoEmisor);
    folha("dEmailE", e.DescCorreoEmisor);
    folha("dDenSuc", e.DescNombreInternoEmisor->updateCharEspEmissao());
    gActEco();
    if (presente(DE::gRespDE)) gRespDE();
    fecha();
}

// One group per activity of the company, 1 to 9 of them.
template <class X>
void EscritaSifen<X>::gActEco() {
    Fila* atividades = empresa.buscaActividadesEconomicas();
    int n = Fila::length(atividades);
    if (n == 0)
        recusaEscrita(ERRO_ESCRITA,
                      "El servicio no informó ninguna actividad económica de la empresa (gActEco es obligatorio).");
    limite(n, 9, "gActEco");
    for (int i = 0; i < n; i++) {
        auto* a = static_cast<configuracao_atividadesEconomicas*>(atividades->peek(i));
        abre("gActEco");
        folha("cActEco", a->codigo);
        folha("dDesActEco", a->descricao);
        fecha();
    }
}

template <class X>
void EscritaSifen<X>::gRespDE() {
    const stResponsableEmisionDE& r = l.Emisor.ResponsableEmisionDE;
    abre("gRespDE");
    folha("iTipIDRespDE", r.CodResponsableGeneracionDE);
    folha("dDTipIDRespDE", r.DescResponsableGeneracionDE);
    folha("dNumIDRespDE", r.NumDocumentoResponsableGeneracionDE);
    folha("dNomRespDE", r.DescNombreResponsableGeneracionDE->updateCharEspEmissao());
    folha("dCarRespDE", r.DescCargoResponsableGeneracionDE->updateCharEspEmissao());
    fecha();
}

template <class X>
void EscritaSifen<X>::gDatRec() {
    const stReceptor& r = l.Receptor;
    abre("gDatRec");
    folha("iNatRec", r.CodNaturalezaReceptor);
    folha("iTiOpe", r.CodTipoOperacionReceptor);
    folha("cPaisRec", r.CodPaisReceptor);
    folha("dDesPaisRe", r.DescPaisReceptor);
    folha("iTiContRec", r.CodTipoContribuyenteReceptor);
    folha("dRucRec", r.NumRUCReceptor);
    folha("dDVRec", r.NumDigitoVerificadorRUCReceptor);
    folha("iTipIDRec", r.CodTipoDocumentoReceptor);
    folha("dDTipIDRec", r.DescTipoDocumentoReceptor);
    folha("dNumIDRec", r.NumDocumentoIdentidadReceptor);
    folha("dNomRec", r.DescNombreReceptor->updateCharEspEmissao());
    folha("dNomFanRec", r.DescNombreFantasiaReceptor->updateCharEspEmissao());
    folha("dDirRec", r.DescDireccionReceptor->updateCharEspEmissao());
    folha("dNumCasRec", r.NumNumeroCasaReceptor);
    // A description only after its code.
    if (!r.CodDepartamentoReceptor->isEmpty()) {
        folha("cDepRec", r.CodDepartamentoReceptor);
        folha("dDesDepRec", r.DescDepartamentoReceptor);
    }
    if (!r.CodDistritoReceptor->isEmpty()) {
        folha("cDisRec", r.CodDistritoReceptor);
        folha("dDesDisRec", r.DescDistritoReceptor);
    }
    if (!r.CodCiudadReceptor->isEmpty()) {
        folha("cCiuRec", r.CodCiudadReceptor);
        folha("dDesCiuRec", r.DescCiudadReceptor);
    }
    folha("dTelRec", r.NumTelefonoReceptor);
    folha("dCelRec", r.NumCelularReceptor);
    folha("dEmailRec", r.DescCorreoReceptor);
    folha("dCodCliente", r.DescCodigoClienteReceptor);
    fecha();
}

template <class X>
void EscritaSifen<X>::gDtipDE() {
    abre("gDtipDE");
    if (presente(DE::gCamFE)) gCamFE();
    if (presente(DE::gCamAE)) gCamAE();
    if (presente(DE::gCamNCDE)) gCamNCDE();
    if (presente(DE::gCamNRE)) gCamNRE();
    if (presente(DE::gCamCond)) gCamCond();
    int n = l.DatosItem.length();
    if (n == 0) recusaEscrita(ERRO_ITEM, "El DE no tiene ítems (DatosItem).");
    limite(n, 999, "gCamItem", ERRO_ITEM);
    for (int i = 0; i < n; i++) gCamItem(*l.DatosItem.item(i), i == 0);
    if (presente(DE::gGrupEner) || presente(DE::gGrupSeg) || presente(DE::gGrupSup) || presente(DE::gGrupAdi))
        gCamEsp();
    if (presente(DE::gTransp)) gTransp();
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamFE() {
    const stDatosFacturaElectronica& f = l.DatosEspecificosDocumento.DatosFacturaElectronica;
    abre("gCamFE");
    folha("iIndPres", f.CodTipoIndicadorPresencia);
    folha("dDesIndPres", f.DescTipoIndicadorPresencia);
    folha("dFecEmNR", f.FechFuturaTransMercaderia->dateStr());
    if (presente(DE::gCompPub)) gCompPub();
    fecha();
}

template <class X>
void EscritaSifen<X>::gCompPub() {
    const stComprasPublicas& c = l.DatosEspecificosDocumento.ComprasPublicas;
    abre("gCompPub");
    folha("dModCont", c.CodModalidadDNCP);
    folha("dEntCont", c.NumEntidadDNCP);
    folha("dAnoCont", c.NumAnoDNCP);
    folha("dSecCont", c.NumSecuenciaDNCP);
    folha("dFeCodCont", c.FechEmisionDNCP->dateStr());
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamAE() {
    const stDatosAutoFactura& a = l.DatosEspecificosDocumento.DatosAutoFactura;
    abre("gCamAE");
    folha("iNatVen", a.CodNaturalezaVendedor);
    folha("dDesNatVen", a.DescNaturalezaVendedor);
    folha("iTipIDVen", a.CodTipoDocumentoVendedor);
    folha("dDTipIDVen", a.DescTipoDocumentoVendedor);
    folha("dNumIDVen", a.NumDocumentoIdentidadVendedor);
    folha("dNomVen", a.DescNombreVendedor->updateCharEspEmissao());
    folha("dDirVen", a.DescDireccionVendedor->updateCharEspEmissao());
    folha("dNumCasVen", a.NumCasaVendedor);
    folha("cDepVen", a.CodDepartamentoVendedor);
    folha("dDesDepVen", a.DescDepartamentoVendedor);
    folha("cDisVen", a.CodDistritoVendedor);
    folha("dDesDisVen", a.DescDistritoVendedor);
    folha("cCiuVen", a.CodCiudadVendedor);
    folha("dDesCiuVen", a.DescCiudadVendedor);
    folha("dDirProv", a.DescDireccionProvee->updateCharEspEmissao());
    folha("cDepProv", a.CodDepartamentoProvee);
    folha("dDesDepProv", a.DescDepartamentoProvee);
    folha("cDisProv", a.CodDistritoProvee);
    folha("dDesDisProv", a.DescDistritoProvee);
    folha("cCiuProv", a.CodCiudadProvee);
    folha("dDesCiuProv", a.DescCiudadProvee);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamNCDE() {
    const stDatosNotaCreditoDebito& n = l.DatosEspecificosDocumento.DatosNotaCreditoDebito;
    abre("gCamNCDE");
    folha("iMotEmi", n.CodMotivoEmision);
    folha("dDesMotEmi", n.DescMotivoEmision);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamNRE() {
    const stDatosNotaRemision& n = l.DatosEspecificosDocumento.DatosNotaRemision;
    abre("gCamNRE");
    folha("iMotEmiNR", n.CodMotivoRemision);
    folha("dDesMotEmiNR", n.DescMotivoRemision);
    folha("iRespEmiNR", n.CodResponsable);
    folha("dDesRespEmiNR", n.DescResponsable);
    folha("dKmR", n.NumKilometrosRecorridos);
    folha("dFecEm", n.FechFuturaEmision->dateStr());
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamCond() {
    stDatosPago& p = l.DatosPago;
    abre("gCamCond");
    folha("iCondOpe", p.CodCondicionOperacion);
    folha("dDCondOpe", p.DescCondicionOperacion);
    int n = p.DatosTipoPagoContado.length();
    limite(n, 999, "gPaConEIni", ERRO_PAGAMENTO);
    for (int i = 0; i < n; i++) gPaConEIni(*p.DatosTipoPagoContado.item(i));
    if (presente(DE::gPagCred)) gPagCred();
    fecha();
}

template <class X>
void EscritaSifen<X>::gPaConEIni(ItemDatosTipoPagoContado& r) {
    de.validacaoGruposCondPago(&r);
    abre("gPaConEIni");
    folha("iTiPago", r.CodTipoPago);
    folha("dDesTiPag", r.DescTipoPago);
    folha("dMonTiPag", r.MonPago);
    folha("cMoneTiPag", r.CodMoneda);
    folha("dDMoneTiPag", r.DescMoneda);
    if (!inteiroInicialZero(r.MonTipoCambio->getStr())) folha("dTiCamTiPag", r.MonTipoCambio);
    if (presente(DE::gPagTarCD)) gPagTarCD(r.PagoTarjeta);
    if (presente(DE::gPagCheq)) gPagCheq(r.PagoCheque);
    fecha();
}

template <class X>
void EscritaSifen<X>::gPagTarCD(const stPagoTarjeta& t) {
    abre("gPagTarCD");
    folha("iDenTarj", t.CodTarjeta);
    folha("dDesDenTarj", t.DescTarjeta);
    folha("dRSProTar", t.DescRazonSocialProcesadoraTarjeta->updateCharEspEmissao());
    folha("dRUCProTar", t.NumRUCProcesadoraTarjeta);
    folha("dDVProTar", t.NumDigitoVerificadorRUCTarjeta);
    folha("iForProPa", t.CodFormaProcesamientoPago);
    folha("dCodAuOpe", t.NumAprobacionPago);
    folha("dNomTit", t.DescNombreTitular->updateCharEspEmissao());
    folha("dNumTarj", t.NumUltimosDigitos);
    fecha();
}

template <class X>
void EscritaSifen<X>::gPagCheq(const stPagoCheque& c) {
    abre("gPagCheq");
    preenchido("dNumCheq", "NumCheque", c.NumCheque, 8, true, ERRO_PAGAMENTO);
    folha("dBcoEmi", c.DescBancoEmisor->updateCharEspEmissao());
    fecha();
}

template <class X>
void EscritaSifen<X>::gPagCred() {
    stDatosPagoCredito& c = l.DatosPago.DatosPagoCredito;
    abre("gPagCred");
    folha("iCondCred", c.CodCondicionPago);
    folha("dDCondCred", c.DescCondicionPago);
    folha("dPlazoCre", c.DescPlazoCredito);
    folha("dCuotas", c.NumCantidadCuotas);
    folha("dMonEnt", c.MonMontoEntregaInicial);
    int n = c.DatosPagoCredito.length();
    limite(n, 999, "gCuotas", ERRO_PAGAMENTO);
    for (int i = 0; i < n; i++) gCuotas(*c.DatosPagoCredito.item(i));
    fecha();
}

template <class X>
void EscritaSifen<X>::gCuotas(const ItemDatosCuotas& c) {
    abre("gCuotas");
    folha("cMoneCuo", c.CodMonedaCuota);
    folha("dDMoneCuo", c.DescMonedaCuota);
    folha("dMonCuota", c.MonCuota);
    folha("dVencCuo", c.FechVencimientoCuota->dateStr());
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamItem(ItemDatosItem& item, bool primeiro) {
    de.validacaoGruposItens(&item);
    abre("gCamItem");
    folha("dCodInt", item.DescCodigoInternoItem);
    if (!inteiroInicialZero(item.NumPartidaArancelaria->getStr())) folha("dParAranc", item.NumPartidaArancelaria);
    if (!inteiroInicialZero(item.NumNCM->getStr())) folha("dNCM", item.NumNCM);
    folha("dDncpG", item.DescDNCP);
    if (!inteiroInicialZero(item.DescDNCPe->getStr())) folha("dDncpE", item.DescDNCPe);
    if (!inteiroInicialZero(item.NumGTINProducto->getStr())) folha("dGtin", item.NumGTINProducto);
    if (!inteiroInicialZero(item.NumGTINPaquete->getStr())) folha("dGtinPq", item.NumGTINPaquete);
    folha("dDesProSer", item.DescDescripcionItem->updateCharEspEmissao());
    folha("cUniMed", item.codigoUnidadMedida);
    folha("dDesUniMed", item.DescUnidadMedidaItem);
    folha("dCantProSer", item.NumCantidadItem);
    if (!item.CodPaisOrigen->isEmpty()) {
        folha("cPaisOrig", item.CodPaisOrigen);
        folha("dDesPaisOrig", item.DescPaisOrigen);
    }
    folha("dInfItem", item.DescInformacionesAdicionalesItem->updateCharEspEmissao());
    if (!inteiroInicialZero(item.CodDatosRelevanciaMercaderias->getStr())) {
        folha("cRelMerc", item.CodDatosRelevanciaMercaderias);
        folha("dDesRelMerc", item.DescDatosRelevanciaMercaderias);
    }
    folha("dCanQuiMer", item.NumCantidadQuiebraoMerma);
    folha("dPorQuiMer", item.NumPorcentajeQuiebraoMerma);
    folha("dCDCAnticipo", item.NumCDCAnticipo);
    if (presente(DE::gValorItem)) gValorItem(item.DatosValorItem);
    if (presente(DE::gCamIVA) && !impuesto("2")) gCamIVA(item.DatosIvaItem);
    if (presente(DE::gRasMerc)) gRasMerc(item.DatosRastreo);
    // The new-vehicle group belongs to an item; the request gives one per document.
    if (primeiro && presente(DE::gVehNuevo)) gVehNuevo();
    fecha();
}

template <class X>
void EscritaSifen<X>::gValorItem(const stDatosValorItem& v) {
    abre("gValorItem");
    folha("dPUniProSer", v.MonPrecioUnitarioItem);
    // The schema wants a rate above 0: "0.0" is no rate.
    if (maiorQueZero(v.MonTipoCambioItem->getStr())) folha("dTiCamIt", v.MonTipoCambioItem);
    folha("dTotBruOpeItem", v.MonTotalBrutoOperacionItem);
    gValorRestaItem(v.DatosValorRestaItem);
    fecha();
}

template <class X>
void EscritaSifen<X>::gValorRestaItem(const stDatosValorRestaItem& r) {
    abre("gValorRestaItem");
    folha("dDescItem", r.MonDescuentoItem);
    folha("dPorcDesIt", r.DescPorcentajeDescuento);
    folha("dDescGloItem", r.MonDescuentoGlobal);
    folha("dAntPreUniIt", r.MonAnticipoPrecioUnitario);
    folha("dAntGloPreUniIt", r.MonAnticipoPrecioUnitarioGlobal);
    folha("dTotOpeItem", r.MonValorTotal);
    folha("dTotOpeGs", r.MonValorTotalGuaranisItem);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamIVA(const stDatosIvaItem& i) {
    abre("gCamIVA");
    folha("iAfecIVA", i.CodAfectacionTributariaItem);
    folha("dDesAfecIVA", i.DescAfectacionTributariaItem);
    folha("dPropIVA", i.NumProporcionGravadaIVA);
    folha("dTasaIVA", i.NumTasaIVA);
    folha("dBasGravIVA", i.MonBaseGravadaIVA);
    folha("dLiqIVAItem", i.MonLiquidacionIVA);
    fecha();
}

template <class X>
void EscritaSifen<X>::gRasMerc(const stDatosRastreo& r) {
    abre("gRasMerc");
    folha("dNumLote", r.NumLoteRastreo);
    folha("dVencMerc", r.FechVencimientoRastreo->dateStr());
    folha("dNSerie", r.DescSerie);
    folha("dNumPedi", r.DescNumeroPedido);
    folha("dNumSegui", r.DescNumeroSeguimientoEnvio);
    folha("dNomImp", r.DescNombreImportador->updateCharEspEmissao());
    folha("dDirImp", r.DescDireccionImportador->updateCharEspEmissao());
    folha("dNumFir", r.DescNumeroRegistroFirmaImportador);
    folha("dNumReg", r.DescNumeroRegistroProducto);
    fecha();
}

template <class X>
void EscritaSifen<X>::gVehNuevo() {
    const stDatosVehiculosNuevos& v = l.DatosComplementariosComerciales.DatosVehiculosNuevos;
    abre("gVehNuevo");
    folha("iTipOpVN", v.CodTipoOperacion);
    folha("dDesTipOpVN", v.DescTipoOperacion);
    folha("dChasis", v.NumChasis);
    folha("dColor", v.DescColor);
    folha("dPotencia", v.NumPotencia);
    folha("dCapMot", v.NumCapacidadMotor);
    folha("dPNet", v.NumPesoNetoToneladas);
    folha("dPBruto", v.NumPesoBrutoToneladas);
    folha("iTipCom", v.CodTipoCombustible);
    folha("dDesTipCom", v.DescTipoCombustible);
    folha("dNroMotor", v.NumNumeroMotor);
    folha("dCapTracc", v.NumCapacidadTraccion);
    folha("dAnoFab", v.NumAnoFabricacion);
    folha("cTipVeh", v.DescTipoVehiculo);
    folha("dCapac", v.NumCapacidadMaximaPasajeros);
    folha("dCilin", v.NumCilindradasMotor);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamEsp() {
    abre("gCamEsp");
    if (presente(DE::gGrupEner)) gGrupEner();
    if (presente(DE::gGrupSeg)) gGrupSeg();
    if (presente(DE::gGrupSup)) gGrupSup();
    if (presente(DE::gGrupAdi)) gGrupAdi();
    fecha();
}

template <class X>
void EscritaSifen<X>::gGrupEner() {
    const stDatosEnergiaElectrica& e = l.DatosComplementariosComerciales.DatosEnergiaElectrica;
    abre("gGrupEner");
    folha("dNroMed", e.DescNumeroMedidor);
    folha("dActiv", e.NumActividad);
    folha("dCateg", e.DescCategoria);
    folha("dLecAnt", e.NumLecturaAnterior);
    folha("dLecAct", e.NumLecturaActual);
    folha("dConKwh", e.NumConsumo);
    fecha();
}

template <class X>
void EscritaSifen<X>::gGrupSeg() {
    stDatosSeguros& s = l.DatosComplementariosComerciales.DatosSeguros;
    int n = s.DatosSegurosPoliza.length();
    if (n == 0) recusaEscrita(ERRO_ESCRITA, "DatosSeguros no tiene pólizas (DatosSegurosPoliza).");
    limite(n, 999, "gGrupPolSeg");
    abre("gGrupSeg");
    folha("dCodEmpSeg", s.DescCodigoEmpresaSeguros);
    for (int i = 0; i < n; i++) gGrupPolSeg(*s.DatosSegurosPoliza.item(i));
    fecha();
}

template <class X>
void EscritaSifen<X>::gGrupPolSeg(const ItemDatosSegurosPoliza& p) {
    abre("gGrupPolSeg");
    folha("dPoliza", p.DescPoliza);
    folha("dUnidVig", p.DescUnidadTiempoVigencia);
    folha("dVigencia", p.NumVigencia);
    folha("dNumPoliza", p.DescNumeroPoliza);
    folha("dFecIniVig", p.FechPolizaInicioVigencia->dateTimeStr());
    folha("dFecFinVig", p.FechPolizaFinVigencia->dateTimeStr());
    folha("dCodInt", p.DescCodigoInternoItemSeguro);
    fecha();
}

template <class X>
void EscritaSifen<X>::gGrupSup() {
    const stDatosSupermercado& s = l.DatosComplementariosComerciales.DatosSupermercado;
    abre("gGrupSup");
    folha("dNomCaj", s.DescNombreCajero->updateCharEspEmissao());
    folha("dEfectivo", s.MonEfectivo);
    folha("dVuelto", s.MonVuelto);
    folha("dDonac", s.MonDonacion);
    folha("dDesDonac", s.DescDonacion);
    fecha();
}

template <class X>
void EscritaSifen<X>::gGrupAdi() {
    stDatosAdicionales& a = l.DatosComplementariosComerciales.DatosAdicionales;
    abre("gGrupAdi");
    folha("dCiclo", a.DescCiclo);
    folha("dFecIniC", a.FechPeriodoDesde->dateStr());
    folha("dFecFinC", a.FechPeriodoHasta->dateStr());
    int n = a.FechasVencimiento.length();
    limite(n, 3, "dVencPag");
    for (int i = 0; i < n; i++) folha("dVencPag", a.FechasVencimiento.item(i)->FechVencimientoPago->dateStr());
    folha("dContrato", a.DescContrato);
    folha("dSalAnt", a.MonSaldoAnterior);
    fecha();
}

template <class X>
void EscritaSifen<X>::gTransp() {
    stDatosTransporte& t = l.DatosTransporte;
    abre("gTransp");
    folha("iTipTrans", t.CodTipoTransporte);
    folha("dDesTipTrans", t.DescTipoTransporte);
    folha("iModTrans", t.CodModalidadTransporte);
    folha("dDesModTrans", t.DescModalidadTransporte);
    folha("iRespFlete", t.CodResponsableFlete);
    folha("cCondNeg", t.CodIncoterms);
    folha("dNuManif", t.DescManifiesto);
    folha("dNuDespImp", t.NumDespachoImportacion);
    folha("dIniTras", t.FechInicioTraslado->dateStr());
    folha("dFinTras", t.FechFinTraslado->dateStr());
    folha("cPaisDest", t.CodPaisDestino);
    folha("dDesPaisDest", t.DescPaisDestino);
    if (presente(DE::gCamSal)) gCamSal();
    if (presente(DE::gCamEnt)) {
        int n = t.DatosTransporteEntrega.length();
        limite(n, 99, "gCamEnt");
        for (int i = 0; i < n; i++) gCamEnt(*t.DatosTransporteEntrega.item(i));
    }
    if (presente(DE::gVehTras)) {
        int n = t.DatosTransporteVehiculo.length();
        limite(n, 4, "gVehTras");
        for (int i = 0; i < n; i++) gVehTras(*t.DatosTransporteVehiculo.item(i));
    }
    if (presente(DE::gCamTrans)) gCamTrans();
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamSal() {
    const stDatosTransporteSalida& s = l.DatosTransporte.DatosTransporteSalida;
    abre("gCamSal");
    folha("dDirLocSal", s.DescDireccionSalida->updateCharEspEmissao());
    folha("dNumCasSal", s.NumCasaSalida);
    folha("dComp1Sal", s.DescComplementoDireccionSalida->updateCharEspEmissao());
    folha("dComp2Sal", s.DescComplementoDireccion2Salida->updateCharEspEmissao());
    folha("cDepSal", s.CodDepartamentoSalida);
    folha("dDesDepSal", s.DescDepartamentoSalida);
    folha("cDisSal", s.CodDistritoSalida);
    folha("dDesDisSal", s.DescDistritoSalida);
    folha("cCiuSal", s.CodCiudadSalida);
    folha("dDesCiuSal", s.DescCiudadSalida);
    folha("dTelSal", s.NumTelefonoSalida);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamEnt(const ItemDatosTransporteEntrega& e) {
    abre("gCamEnt");
    folha("dDirLocEnt", e.DescDireccionEntrega->updateCharEspEmissao());
    folha("dNumCasEnt", e.NumCasaEntrega);
    folha("dComp1Ent", e.DescComplementoDireccionEntrega->updateCharEspEmissao());
    folha("dComp2Ent", e.DescComplementoDireccion2Entrega->updateCharEspEmissao());
    folha("cDepEnt", e.CodDepartamentoEntrega);
    folha("dDesDepEnt", e.DescDepartamentoEntrega);
    folha("cDisEnt", e.CodDistritoEntrega);
    folha("dDesDisEnt", e.DescDistritoEntrega);
    folha("cCiuEnt", e.CodCiudadEntrega);
    folha("dDesCiuEnt", e.DescCiudadEntrega);
    folha("dTelEnt", e.NumTelefonoEntrega);
    fecha();
}

template <class X>
void EscritaSifen<X>::gVehTras(const ItemDatosTransporteVehiculo& v) {
    abre("gVehTras");
    folha("dTiVehTras", v.DescTipoVehiculo);
    folha("dMarVeh", v.DescMarca);
    folha("dTipIdenVeh", v.CodTipoIdentificacionVehiculo);
    folha("dNroIDVeh", v.DescNumeroIdentificacionVehiculo);
    folha("dAdicVeh", v.DescDatosAdicionalesVehiculo);
    folha("dNroMatVeh", v.DescNumeroMatriculaVehiculo);
    folha("dNroVuelo", v.DescVuelo);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamTrans() {
    const stDatosTransporteTransportista& t = l.DatosTransporte.DatosTransporteTransportista;
    abre("gCamTrans");
    folha("iNatTrans", t.CodNaturalezaTransportista);
    folha("dNomTrans", t.DescNombreTransportista->updateCharEspEmissao());
    folha("dRucTrans", t.NumRUCTransportista);
    folha("dDVTrans", t.NumDigitoVerificadorRUCTransportista);
    folha("iTipIDTrans", t.CodTipoDocumentoIdentidadTransportista);
    folha("dDTipIDTrans", t.DescTipoDocumentoIdentidadTransportista);
    folha("dNumIDTrans", t.NumDocumentoIdentidadTransportista);
    folha("cNacTrans", t.CodNacionalidadTransportista);
    folha("dDesNacTrans", t.DescNacionalidadTransportista);
    folha("dNumIDChof", t.NumDocumentoIdentidadChofer);
    folha("dNomChof", t.DescNombreChofer->updateCharEspEmissao());
    folha("dDomFisc", t.DescDomicilioTransportista->updateCharEspEmissao());
    folha("dDirChof", t.DescDireccionChofer->updateCharEspEmissao());
    folha("dNombAg", t.DescNombreAgente->updateCharEspEmissao());
    folha("dRucAg", t.NumRUCAgente);
    folha("dDVAg", t.NumDigitoVerificadorRUCAgente);
    folha("dDirAge", t.DescDireccionAgente->updateCharEspEmissao());
    fecha();
}

// The commission goes before the general total and its IVA before the IVA
// total, where the schema has them.
template <class X>
void EscritaSifen<X>::gTotSub() {
    const stTotales& t = l.Totales;
    const bool liquidaIVA = impuesto("1") || impuesto("5");
    abre("gTotSub");
    folha("dSubExe", t.MonSubtotalExento);
    folha("dSubExo", t.MonSubtotalExonerado);
    folha("dSub5", t.MonSubTotalIVA5);
    folha("dSub10", t.MonSubTotalIVA10);
    folha("dTotOpe", t.MonTotalOperacion);
    totalObrigatorio("dTotDesc", t.MonDescuento);
    totalObrigatorio("dTotDescGlotem", t.MonTotalDescuentoGlobalItem);
    totalObrigatorio("dTotAntItem", t.MonTotalAnticipoItem);
    totalObrigatorio("dTotAnt", t.MonTotalAnticipoGlobalItem);
    totalObrigatorio("dPorcDescTotal", t.NumPorcentajeDescuentos);
    totalObrigatorio("dDescTotal", t.MonTotalDescuento);
    totalObrigatorio("dAnticipo", t.MonAnticipo);
    totalObrigatorio("dRedon", t.MonTotalRedondeos);
    if (maiorQueZero(t.MonComision->getStr())) folha("dComi", t.MonComision);
    folha("dTotGralOpe", t.MonTotalGeneral);
    if (liquidaIVA) {
        folha("dIVA5", t.MonLiquidacionIVA5);
        folha("dIVA10", t.MonLiquidacionIVA10);
        folha("dLiqTotIVA5", t.MonLiquidacionRedondeoIVA5);
        folha("dLiqTotIVA10", t.MonLiquidacionRedondeoIVA10);
    }
    if (maiorQueZero(t.MonIVAComision->getStr())) folha("dIVAComi", t.MonIVAComision);
    folha("dTotIVA", t.MonTotalLiquidacionIVA);
    folha("dBaseGrav5", t.MonBaseGravadaIVA5);
    folha("dBaseGrav10", t.MonBaseGravadaIVA10);
    folha("dTBasGraIVA", t.MonTotalBaseImponibleIVA);
    if (maiorQueZero(t.MonTotalGeneralGuaranies->getStr())) folha("dTotalGs", t.MonTotalGeneralGuaranies);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamGen() {
    const stDatosComercialesGeneral& g = l.DatosComercialesGeneral;
    abre("gCamGen");
    folha("dOrdCompra", g.DescOrdenCompra);
    folha("dOrdVta", g.DescOrdenVenta);
    folha("dAsiento", g.DescAsientoContable);
    if (presente(DE::gCamCarg)) gCamCarg();
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamCarg() {
    const stDatosCargaGeneral& c = l.DatosComercialesGeneral.DatosCargaGeneral;
    abre("gCamCarg");
    folha("cUniMedTotVol", c.CodUnidadMedidaVolumenMercaderia);
    folha("dDesUniMedTotVol", c.DescUnidadMedidaVolumenMercaderia);
    folha("dTotVolMerc", c.NumTotalVolumenMercaderia);
    folha("cUniMedTotPes", c.CodUnidadMedidaPesoTotalMercaderia);
    folha("dDesUniMedTotPes", c.DescUnidadMedidaPesoTotalMercaderia);
    folha("dTotPesMerc", c.NumTotalPesoMercaderia);
    folha("iCarCarga", c.CodCaracteristicasCarga);
    folha("dDesCarCarga", c.DescCaracteristicasCarga);
    fecha();
}

template <class X>
void EscritaSifen<X>::gCamDEAsoc(const ItemDocumentosAsociados& a) {
    abre("gCamDEAsoc");
    folha("iTipDocAso", a.CodTipoDocumentoAsociado);
    folha("dDesTipDocAso", a.DescTipoDocumentoAsociado);
    folha("dCdCDERef", a.NumCDCAsociado);
    folha("dNTimDI", a.NumTimbradoAsociado);
    preenchido("dEstDocAso", "CodEstablecimientoAsociado", a.CodEstablecimientoAsociado, 3);
    preenchido("dPExpDocAso", "CodPuntoExpedicionAsociado", a.CodPuntoExpedicionAsociado, 3);
    preenchido("dNumDocAso", "NumDocumentoAsociado", a.NumDocumentoAsociado, 7, false);
    folha("iTipoDocAso", a.CodTipoDocumentoImpresoAsociado);
    folha("dDTipoDocAso", a.DescTipoDocumentoImpresoAsociado);
    folha("dFecEmiDI", a.FechDocumentoAsociado->dateStr());
    folha("dNumComRet", a.NumNumeroComprobanteRetencion);
    folha("dNumResCF", a.NumResolucionCreditoFiscal);
    folha("iTipCons", a.CodTipoConstancia);
    folha("dDesTipCons", a.DescTipoConstancia);
    folha("dNumCons", a.NumConstancia);
    folha("dNumControl", a.NumControlConstancia);
    fecha();
}

template <class X>
char* escreve(DE& de, stEmisionLayout& l, Empresa& empresa) {
    X x;
    x.Inicia();
    EscritaSifen<X>(de, x, l, empresa).rDE();
    return x.Dados();
}

// The direct text, and where its DE lies, so the QR step needs no parse.
char* escreveDireto(DE& de, stEmisionLayout& l, Empresa& empresa, DE::FaixaDE& faixa) {
    TextoCanonico x;
    x.Inicia();
    EscritaSifen<TextoCanonico>(de, x, l, empresa).rDE();
    char* texto = x.Dados();
    faixa = x.faixaDE(texto);
    return texto;
}

// What nlohmann's writer checks before it writes a text: valid UTF-8 (no
// overlong form, surrogate or code point above U+10FFFF, no cut sequence).
bool utf8Valido(const std::string& s) {
    const unsigned char* p = (const unsigned char*)s.data();
    const unsigned char* fim = p + s.size();
    while (p < fim) {
        unsigned char c = *p;
        if (c < 0x80) {
            p++;
            continue;
        }
        int n;
        unsigned char min2 = 0x80, max2 = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c == 0xE0) n = 2, min2 = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) n = 2;
        else if (c == 0xED) n = 2, max2 = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) n = 2;
        else if (c == 0xF0) n = 3, min2 = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) n = 3;
        else if (c == 0xF4) n = 3, max2 = 0x8F;
        else return false;
        if (fim - p <= n) return false;
        if (p[1] < min2 || p[1] > max2) return false;
        for (int i = 2; i <= n; i++)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += n + 1;
    }
    return true;
}

void confereUTF8(const nlohmann::json& no) {
    if (no.is_string()) {
        if (!utf8Valido(no.get_ref<const std::string&>())) throw std::runtime_error("texto que nao e UTF-8");
    } else if (no.is_object()) {
        for (auto it = no.begin(); it != no.end(); ++it) {
            if (!utf8Valido(it.key())) throw std::runtime_error("chave que nao e UTF-8");
            confereUTF8(it.value());
        }
    } else if (no.is_array()) {
        for (const nlohmann::json& e : no) confereUTF8(e);
    }
}

}  // namespace

bool escritaXMLSifenPorArvore = false;

void escapaTextoCanonico(std::string& destino, const char* v, size_t n) {
    size_t inicio = 0;
    for (size_t i = 0; i < n; i++) {
        const char* troca;
        switch (v[i]) {
            case '&': troca = "&amp;"; break;
            case '<': troca = "&lt;"; break;
            case '>': troca = "&gt;"; break;
            case '\r': troca = "&#xD;"; break;
            default: continue;
        }
        destino.append(v + inicio, i - inicio);
        destino += troca;
        inicio = i + 1;
    }
    destino.append(v + inicio, n - inicio);
}

namespace {

// The request where it lies in the DE's output document ("EnvioPY"), or a
// null value: read in place, so nothing may change that document while a
// reader of it lives.
const nlohmann::json& envioDe(DocumentoJSON* documento) {
    static const nlohmann::json nenhum;
    if (!documento) return nenhum;
    const nlohmann::json& contexto = documento->valorJSON();
    if (!contexto.is_object()) return nenhum;
    auto it = contexto.find("EnvioPY");
    return it != contexto.end() ? *it : nenhum;
}

const char* const REQUISICAO_ILEGIVEL =
    "No se pudo leer la solicitud para generar el XML del DE: un texto no es UTF-8 válido o la estructura de "
    "EnvioPY no es la esperada.";

// The version, then the checks in their order; a later code replaces an
// earlier one, and what contradicts itself is looked at only when nothing
// else was refused.
void prevalida(DE& de, LayoutIntegracionKovrena& leitor) {
    if (!leitor.layout.IdDocumento.NumVersion->isEqual("150")) {
        de.codErro = 990;
        // The host reads which key and which value were refused.
        const char* versao = leitor.layout.IdDocumento.NumVersion->getStr();
        if (versao)
            de.mensagemCausa = "Versión del formato no aceptada en el campo NumVersion: \"" + std::string(versao) +
                               "\"; se acepta solo 150.";
        else
            de.mensagemCausa = "El campo NumVersion no fue informado: se acepta solo la versión 150.";
        Logger.loga(Log::GER, Log::ERRO, 2, "No fue posible identificar la versión del documento: %s",
                    de.mensagemCausa.c_str());
        return;
    }
    // Without its tables a code has no verdict: the DE is refused for that,
    // never with a code's refusal it could not check.
    const std::string ausentes = leitor.tabelasAusentes();
    if (!ausentes.empty()) {
        de.codErro = 999;
        de.mensagemCausa = "No fue posible validar las descripciones auxiliares del documento: faltan las tablas de "
                           "códigos del servicio (" + ausentes + ") en el directorio base. Se descargan del "
                           "servicio cuando responde; emita de nuevo con el servicio disponible.";
        Logger.loga(Log::GER, Log::ERRO, 2, "DE - tabelas de codigos ausentes: %s", ausentes.c_str());
        return;
    }
    de.verificaGruposPresentes_v150(&leitor);
    de.ValidaDescAuxiliares_v150(&leitor);
    de.ValidaRegras_v150(&leitor);
    if (de.codErro == 0) de.ValidaCoerencia_v150(&leitor);
}

}  // namespace

bool DE::prevalidaRequisicao() {
    try {
        const nlohmann::json& envio = envioDe(documentoSaida);
        confereUTF8(envio);
        LayoutIntegracionKovrena leitor(envio);
        prevalida(*this, leitor);
        if (codErro == 0) ValidaEmisor_v150();
        // What the writer could not read either stops the build there.
        if (codErro == 0 && !leitor.isAuthorized()) codErro = ERRO_ESCRITA;
    } catch (...) {
        codErro = ERRO_ESCRITA;
        mensagemCausa = REQUISICAO_ILEGIVEL;
        Logger.loga(Log::GER, Log::ERRO, 2, "DE::prevalidaRequisicao: %d: %s", codErro, mensagemCausa.c_str());
    }
    return codErro == 0;
}

void DE::converteXMLSifen() {
    Logger.loga(Log::GER, Log::INFO, 2, "converteXMLSifen - ini");
    // A run that writes nothing must not leave an older document behind to
    // be sent in its place.
    free(xmlSifen);
    xmlSifen = nullptr;
    faixaDE = FaixaDE();
    std::unique_ptr<LayoutIntegracionKovrena> leitor;
    try {
        const nlohmann::json* envio = &envioDe(documentoSaida);
        // A text JSON cannot write (bytes that are not UTF-8) was never
        // readable as a request.
        confereUTF8(*envio);
        leitor.reset(new LayoutIntegracionKovrena(*envio));
        Logger.loga(Log::GER, Log::INFO, 2, "converteKovrenaNFCe - inicio");
        stEmisionLayout& l = leitor->layout;
        prevalida(*this, *leitor);
        if (codigoErro() == 0 && leitor->isAuthorized()) {
            try {
                std::string caminho = "/EnvioPY";
                procuraProibido(*envio, caminho);
                if (!geral.empresa) recusaEscrita(ERRO_ESCRITA, "No hay empresa seleccionada para emitir el DE.");
                DE::FaixaDE faixa;
                char* texto = escritaXMLSifenPorArvore ? escreve<createxml>(*this, l, *geral.empresa)
                                                       : escreveDireto(*this, l, *geral.empresa, faixa);
                if (!texto) recusaEscrita(ERRO_ESCRITA, "No se pudo generar el XML del DE.");
                xmlSifen = texto;
                faixaDE = faixa;
                // What the schema refuses never gets a confirmed number or leaves.
                if (validaEsquemaSifen() == 0) nfe_xml::gravaCopiaDepuracao("ultimoDocConvertidoNFCe.xml", texto);
            } catch (const RecusaSifen& r) {
                codErro = r.codigo;
                mensagemCausa = r.motivo;
                Logger.loga(Log::GER, Log::ERRO, 2, "converteXMLSifen : %s: %d", r.motivo.c_str(), r.codigo);
            }
        }
        // A code set by a per-record check stops the build as well: no text is
        // kept that could be sent. Nothing written and nothing said is a
        // failure too.
        if (xmlSifen && codErro != 0) {
            free(xmlSifen);
            xmlSifen = nullptr;
        }
        if (!xmlSifen && codErro == 0) codErro = ERRO_ESCRITA;
        leitor.reset();
        Logger.loga(Log::GER, Log::INFO, 2, "converteXMLSifen - fim");
    } catch (...) {
        leitor.reset();
        free(xmlSifen);
        xmlSifen = nullptr;
        codErro = ERRO_ESCRITA;
        mensagemCausa = REQUISICAO_ILEGIVEL;
        Logger.loga(Log::GER, Log::ERRO, 2, "Erro: Falha ao gerar XML layout SÍFEN: %d: %s", codErro,
                    mensagemCausa.c_str());
    }
}
