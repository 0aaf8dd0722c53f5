#ifndef KOVRENA_CONFIG_TABELAS_DADOS_KOVRENA_H
#define KOVRENA_CONFIG_TABELAS_DADOS_KOVRENA_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

// One loaded table, never changed once built: shared by every object that
// read the same file text, with its first-match results indexed.
struct TabelaIndexada {
    nlohmann::json valor;
    bool carregada = false;
    std::unordered_map<std::string, const nlohmann::json*> porTexto;
    std::unordered_map<int, const nlohmann::json*> porNumero;
};

// The six Paraguayan code tables (codes and descriptions, currencies,
// countries, departments, districts, cities), read from their JSON files in
// the base directory at construction. One object per document read; a file
// downloaded meanwhile is seen by the next object.
//
// The files come from the cloud service: they are parsed with the nesting
// limit of DocumentoJSON, and a member of an unexpected type (or a number
// that does not fit an int) simply matches nothing. A file whose text has
// not changed since another object read it is not parsed again: both share
// one indexed table.
class TabelasDadosKovrena {
public:
    // Output buffers of the lookups: a code or auxiliary code of at most 31
    // bytes, a description of at most 150; longer values are cut on a UTF-8
    // character boundary.
    static constexpr size_t TAMANHO_CODIGO = 32;
    static constexpr size_t TAMANHO_DESCRICAO = 151;

    TabelasDadosKovrena();
    ~TabelasDadosKovrena();
    TabelasDadosKovrena(const TabelasDadosKovrena&) = delete;
    TabelasDadosKovrena& operator=(const TabelasDadosKovrena&) = delete;

    bool carregaArquivoTabelaCodigosDescricoes();
    bool carregaArquivoTabelaMoedas();
    bool carregaArquivoTabelaPaises();
    bool carregaArquivoTabelaDepartamentos();
    bool carregaArquivoTabelaDistritos();
    bool carregaArquivoTabelaCidades();
    bool getTabelaCodigosDescricoesCarregada() const { return carregadaCodigosDescricoes; }
    // The file names of the tables that did not load, joined by ", "; "" when
    // all did. A code checked without its table has no verdict.
    std::string tabelasAusentes() const;

    // First row of that DsaTipo whose code and auxiliary code match (an
    // empty one matches any). outCodigo and outCodAuxiliar may be NULL.
    bool pesquisaDescricoes(int tipo, const char* codigo, const char* codAuxiliar, char* outCodigo,
                            char* outCodAuxiliar, char* outDescricao);
    bool pesquisaTabelaMoedas(const char* codigo, char* outDescricao, int* outSequencial);
    bool pesquisaTabelaPaises(const char* codigo, char* outDescricao);
    bool pesquisaTabelaDepartamentos(const char* codigo, char* outDescricao);
    bool pesquisaTabelaDistritos(const char* codigo, char* outDescricao);
    bool pesquisaTabelaCiudades(const char* codigo, char* outDescricao);

    // The tables (never null; empty until loaded).
    std::shared_ptr<const TabelaIndexada> tabelaCodigosDescricoes;
    std::shared_ptr<const TabelaIndexada> tabelaMoedas;
    std::shared_ptr<const TabelaIndexada> tabelaPaises;
    std::shared_ptr<const TabelaIndexada> tabelaDepartamentos;
    std::shared_ptr<const TabelaIndexada> tabelaDistritos;
    std::shared_ptr<const TabelaIndexada> tabelaCidades;

    bool carregadaCodigosDescricoes;
    bool carregadaMoedas;
    bool carregadaPaises;
    bool carregadaDepartamentos;
    bool carregadaDistritos;
    bool carregadaCidades;

    // DsaTipo under which the codes table lists each field of the
    // integration layout (the layout reader passes these to pesquisaDescricoes).
    const int32_t tipoCodTipoDocumentoAsociado = 1;
    const int32_t tipoCodTipoDocumentoImpresoAsociado = 2;
    const int32_t tipoCodTipoCombustible = 4;
    const int32_t tipoCodTipoOperacion = 5;
    const int32_t tipoCodAfectacionTributariaItem = 8;
    const int32_t tipoCodMotivoEmision = 11;
    const int32_t tipoCodFormaProcesamientoPago = 12;   // PagoTarjeta/CodFormaProcesamientoPago
    const int32_t tipoCodTarjeta = 13;                  // PagoTarjeta/CodTarjeta
    const int32_t tipoCodTipoPago = 14;
    const int32_t tipoCodCondicionOperacion = 15;
    const int32_t tipoCodModalidadTransporte = 16;
    const int32_t tipoCodTipoDocumentoReceptor = 17;
    const int32_t tipoCodTipoContribuyenteReceptor = 18;
    const int32_t tipoCodIncoterms = 19;
    const int32_t tipoCodNaturalezaReceptor = 20;       // also CodNaturalezaTransportista
    const int32_t tipoCodTipoTransacion = 23;
    const int32_t tipoCodTipoImpuesto = 24;
    const int32_t tipoCodTipoDocumento = 25;            // also CodTipoDocumentoVendedor
    const int32_t tipoCodTipoIndicadorPresencia = 26;
    const int32_t tipoCodTipoContribuyenteEmisor = 27;
    const int32_t tipoCodResponsable = 30;
    const int32_t tipoCodTipoEmision = 33;
    const int32_t tipoCodTipoOperacionReceptor = 36;
    const int32_t tipoCodTipoConstancia = 37;
    const int32_t tipoCodTipoTransporte = 38;
    const int32_t tipoCodMotivoRemision = 39;
    const int32_t tipoCodUnidadMedidaItem = 40;
    const int32_t tipoCodCondicionTipoCambio = 42;
    const int32_t tipoCodCondicionPago = 43;
    const int32_t tipoCodNaturalezaVendedor = 44;
    const int32_t tipoCodDatosRelevanciaMercaderias = 45;
    const int32_t tipoCodCondicionAticipo = 46;
    const int32_t tipoCodResponsableFlete = 54;
    const int32_t tipoCodigoObligacionAfectada = 57;

    static const char* const arquivoCodigosDescricoes;   // "$BASEDIR/TabelaCodigosDescricoes.json"
    static const char* const arquivoMoedas;              // "$BASEDIR/TabelaMonedas.json"
    static const char* const arquivoPaises;              // "$BASEDIR/TabelaPaises.json"
    static const char* const arquivoDepartamentos;       // "$BASEDIR/TabelaDepartamentos.json"
    static const char* const arquivoDistritos;           // "$BASEDIR/TabelaDistritos.json"
    static const char* const arquivoCidades;             // "$BASEDIR/TabelaCiudades.json"
};

// Copies texto into destino (capacidade bytes with the NUL), cut so that it
// never ends inside a UTF-8 sequence. An empty destination for NULL.
void copiaCortadaUTF8(char* destino, size_t capacidade, const char* texto);

// Reads a JSON text from outside (leading white space allowed) with
// DocumentoJSON's nesting limit; false, value untouched, when it does not parse.
bool leJSONExterno(const char* texto, nlohmann::json& valor);

#endif
