/* vdicom: waveforms — multiplex groups of channels held in memory, moved to
   and from the Waveform Sequence (5400,0100) of a data set, with channel
   annotations in the Waveform Annotation Sequence (0040,B020), and RIFF
   WAVE audio import and export. */
#ifndef VDICOM_WAVEFORM_H
#define VDICOM_WAVEFORM_H

#include "vdicom/dataset.h"
#include "vdicom/frame.h"

/* Waveform Sample Interpretation (5400,1006), PS3.3 C.10.9.1.5. */
#define DICOM_SAMPLE_INTERPRETATION_SS 0 /* signed 16-bit */
#define DICOM_SAMPLE_INTERPRETATION_US 1 /* unsigned 16-bit */
#define DICOM_SAMPLE_INTERPRETATION_SB 2 /* signed 8-bit */
#define DICOM_SAMPLE_INTERPRETATION_UB 3 /* unsigned 8-bit */
#define DICOM_SAMPLE_INTERPRETATION_MB 4 /* 8-bit mu-law */
#define DICOM_SAMPLE_INTERPRETATION_AB 5 /* 8-bit A-law */

/* Waveform Originality (003A,0004). */
#define DICOM_WAVEFORM_ORIGINAL 0
#define DICOM_WAVEFORM_DERIVED 1

/* Channel Status (003A,0205) flags, written in this order. */
#define DICOM_CHANNEL_STATUS_OK 0x01
#define DICOM_CHANNEL_STATUS_TEST_DATA 0x02
#define DICOM_CHANNEL_STATUS_DISCONNECTED 0x04
#define DICOM_CHANNEL_STATUS_QUESTIONABLE 0x08
#define DICOM_CHANNEL_STATUS_INVALID 0x10
#define DICOM_CHANNEL_STATUS_UNCALIBRATED 0x20
#define DICOM_CHANNEL_STATUS_UNZEROED 0x40

/* Temporal Range Type (0040,A130) of an annotation. */
#define DICOM_TEMPORAL_RANGE_NONE 0
#define DICOM_TEMPORAL_RANGE_POINT 1
#define DICOM_TEMPORAL_RANGE_MULTIPOINT 2
#define DICOM_TEMPORAL_RANGE_SEGMENT 3
#define DICOM_TEMPORAL_RANGE_MULTISEGMENT 4
#define DICOM_TEMPORAL_RANGE_BEGIN 5
#define DICOM_TEMPORAL_RANGE_END 6

/* Index of AddChannel and AddWaveformGroup: at the end. */
#define DICOM_WAVEFORM_APPEND (-1)

/* One item of a code sequence; null fields are unset. */
typedef struct tagDICOMCODESEQUENCEITEM {
    uint32_t uStructSize;                      /* DICOM_CODE_SEQUENCE_ITEM_SIZE */
    char *pszCodeValue;                        /* (0008,0100) */
    char *pszCodingSchemeDesignator;           /* (0008,0102) */
    char *pszCodingSchemeVersion;              /* (0008,0103) */
    char *pszCodeMeaning;                      /* (0008,0104) */
    char *pszContextIdentifier;                /* (0008,010F) */
    char *pszMappingResource;                  /* (0008,0105) */
    _VALUEDATETIME *pContextGroupVersion;      /* (0008,0106) */
    _VALUEDATETIME *pContextGroupLocalVersion; /* (0008,0107), with (0008,010B) "Y" */
    char *pszContextGroupExtensionCreatorUID;  /* (0008,010D) */
} tagDICOMCODESEQUENCEITEM;
#define DICOM_CODE_SEQUENCE_ITEM_SIZE ((uint32_t)sizeof(tagDICOMCODESEQUENCEITEM))

/* One channel annotation: either a text or a coded name (with a coded
   value or numbers), optional units, a temporal reference and a group
   number. */
typedef struct tagDICOMWAVEFORMANNOTATION {
    uint32_t uStructSize;                        /* DICOM_WAVEFORM_ANNOTATION_SIZE */
    char *pszUnformattedTextValue;               /* (0070,0006) */
    tagDICOMCODESEQUENCEITEM *pCodedName;        /* (0040,A043) */
    tagDICOMCODESEQUENCEITEM *pCodedValue;       /* (0040,A168) */
    double *pNumericValue;                       /* (0040,A30A) */
    uint32_t uNumericValueCount;
    tagDICOMCODESEQUENCEITEM *pMeasurementUnits; /* (0040,08EA) */
    unsigned short nTemporalRangeType;           /* DICOM_TEMPORAL_RANGE_... */
    uint32_t *pReferencedSamplePositions;        /* (0040,A132) */
    double *pReferencedTimeOffsets;              /* (0040,A138) */
    _VALUEDATETIME *pReferencedDateTime;         /* (0040,A13A) */
    uint32_t uReferencedCount;
    unsigned short *pnAnnotationGroupNumber;     /* (0040,A180) */
} tagDICOMWAVEFORMANNOTATION;
#define DICOM_WAVEFORM_ANNOTATION_SIZE ((uint32_t)sizeof(tagDICOMWAVEFORMANNOTATION))

VDICOM_HANDLE(VDicomWaveformGroup)
VDICOM_HANDLE(VDicomWaveformChannel)

VDICOM_EXTERN_C_BEGIN

/* A new, empty group; null when memory is short. */
VDICOM_API VDicomWaveformGroup *V_DicomCreateWaveformGroup(void);
/* Destroys a group with its channels; null is ignored. */
VDICOM_API void V_DicomFreeWaveformGroup(VDicomWaveformGroup *group);

VDICOM_API void V_DicomResetWaveformGroup(VDicomWaveformGroup *group);
VDICOM_API uint32_t V_DicomGetNumberOfChannels(VDicomWaveformGroup *group);
VDICOM_API VDicomWaveformChannel *V_DicomGetChannel(VDicomWaveformGroup *group, uint32_t index);
VDICOM_API VDicomWaveformChannel *V_DicomAddChannel(VDicomWaveformGroup *group, int32_t index);
VDICOM_API uint32_t V_DicomDeleteChannel(VDicomWaveformGroup *group, uint32_t index);
VDICOM_API uint32_t V_DicomGetNumberOfSamplesPerChannel(VDicomWaveformGroup *group);
VDICOM_API unsigned int V_DicomSetNumberOfSamplesPerChannel(VDicomWaveformGroup *group, uint32_t count);
VDICOM_API void V_DicomSetSamplingFrequency(VDicomWaveformGroup *group, double frequency);
VDICOM_API double V_DicomGetSamplingFrequency(VDicomWaveformGroup *group);
VDICOM_API void V_DicomSetWaveformOriginality(VDicomWaveformGroup *group, unsigned short code);
VDICOM_API unsigned short V_DicomGetWaveformOriginality(VDicomWaveformGroup *group);
VDICOM_API unsigned int V_DicomSetMultiplexGroupLabel(VDicomWaveformGroup *group, const char *label);
VDICOM_API const char *V_DicomGetMultiplexGroupLabel(VDicomWaveformGroup *group);
VDICOM_API unsigned int V_DicomSetSampleInterpretation(VDicomWaveformGroup *group, unsigned short code);
VDICOM_API unsigned short V_DicomGetSampleInterpretation(VDicomWaveformGroup *group);
VDICOM_API unsigned int V_DicomSetMultiplexGroupTimeOffset(VDicomWaveformGroup *group, unsigned int use,
                                                           double value);
VDICOM_API unsigned int V_DicomGetMultiplexGroupTimeOffset(VDicomWaveformGroup *group, double *value);
VDICOM_API unsigned int V_DicomSetTriggerTimeOffset(VDicomWaveformGroup *group, unsigned int use, double value);
VDICOM_API unsigned int V_DicomGetTriggerTimeOffset(VDicomWaveformGroup *group, double *value);
VDICOM_API unsigned int V_DicomSetTriggerSamplePosition(VDicomWaveformGroup *group, unsigned int use,
                                                        uint32_t value);
VDICOM_API unsigned int V_DicomGetTriggerSamplePosition(VDicomWaveformGroup *group, uint32_t *value);
VDICOM_API unsigned int V_DicomSetWaveformPaddingValue(VDicomWaveformGroup *group, unsigned int use,
                                                       int32_t value);
VDICOM_API unsigned int V_DicomGetWaveformPaddingValue(VDicomWaveformGroup *group, int32_t *value);
VDICOM_API unsigned short V_DicomLoadAudio(VDicomWaveformGroup *group, const char *fileName,
                                           unsigned short reserved);
VDICOM_API unsigned short V_DicomSaveAudio(VDicomWaveformGroup *group, const char *fileName,
                                           unsigned short reserved);

VDICOM_API VDicomWaveformGroup *V_DicomGetWaveformGroupOfChannel(VDicomWaveformChannel *channel);
VDICOM_API uint32_t V_DicomGetChannelIndex(VDicomWaveformChannel *channel);
VDICOM_API unsigned short V_DicomSetChannelSource(VDicomWaveformChannel *channel,
                                                  const tagDICOMCODESEQUENCEITEM *source);
VDICOM_API tagDICOMCODESEQUENCEITEM *V_DicomGetChannelSource(VDicomWaveformChannel *channel);
VDICOM_API void V_DicomSetChannelStatus(VDicomWaveformChannel *channel, unsigned short flags);
VDICOM_API unsigned short V_DicomGetChannelStatus(VDicomWaveformChannel *channel);
VDICOM_API unsigned int V_DicomSetChannelTimeSkew(VDicomWaveformChannel *channel, double value);
VDICOM_API unsigned int V_DicomSetChannelSampleSkew(VDicomWaveformChannel *channel, double value);
VDICOM_API unsigned int V_DicomGetChannelTimeSkew(VDicomWaveformChannel *channel, double *value);
VDICOM_API unsigned int V_DicomGetChannelSampleSkew(VDicomWaveformChannel *channel, double *value);
VDICOM_API unsigned int V_DicomSetChannelLabel(VDicomWaveformChannel *channel, const char *label);
VDICOM_API const char *V_DicomGetChannelLabel(VDicomWaveformChannel *channel);
VDICOM_API unsigned int V_DicomSetChannelOffset(VDicomWaveformChannel *channel, unsigned int use, double value);
VDICOM_API unsigned int V_DicomGetChannelOffset(VDicomWaveformChannel *channel, double *value);
VDICOM_API unsigned int V_DicomSetWaveformChannelNumber(VDicomWaveformChannel *channel, unsigned int use,
                                                        int32_t value);
VDICOM_API unsigned int V_DicomGetWaveformChannelNumber(VDicomWaveformChannel *channel, int32_t *value);
VDICOM_API unsigned int V_DicomSetFilterLowFrequency(VDicomWaveformChannel *channel, unsigned int use,
                                                     double value);
VDICOM_API unsigned int V_DicomGetFilterLowFrequency(VDicomWaveformChannel *channel, double *value);
VDICOM_API unsigned int V_DicomSetFilterHighFrequency(VDicomWaveformChannel *channel, unsigned int use,
                                                      double value);
VDICOM_API unsigned int V_DicomGetFilterHighFrequency(VDicomWaveformChannel *channel, double *value);
VDICOM_API unsigned int V_DicomSetNotchFilterFrequency(VDicomWaveformChannel *channel, unsigned int use,
                                                       double value);
VDICOM_API unsigned int V_DicomGetNotchFilterFrequency(VDicomWaveformChannel *channel, double *value);
VDICOM_API unsigned int V_DicomSetNotchFilterBandwidth(VDicomWaveformChannel *channel, unsigned int use,
                                                       double value);
VDICOM_API unsigned int V_DicomGetNotchFilterBandwidth(VDicomWaveformChannel *channel, double *value);
VDICOM_API unsigned int V_DicomSetChannelMinimumValue(VDicomWaveformChannel *channel, unsigned int use,
                                                      int32_t value);
VDICOM_API unsigned int V_DicomGetChannelMinimumValue(VDicomWaveformChannel *channel, int32_t *value);
VDICOM_API unsigned int V_DicomSetChannelMaximumValue(VDicomWaveformChannel *channel, unsigned int use,
                                                      int32_t value);
VDICOM_API unsigned int V_DicomGetChannelMaximumValue(VDicomWaveformChannel *channel, int32_t *value);
VDICOM_API unsigned short V_DicomSetChannelSensitivity(VDicomWaveformChannel *channel, unsigned int use,
                                                       double sensitivity, const tagDICOMCODESEQUENCEITEM *units,
                                                       double correction, double baseline);
VDICOM_API unsigned short V_DicomGetChannelSensitivity(VDicomWaveformChannel *channel, unsigned int *present,
                                                       double *sensitivity, tagDICOMCODESEQUENCEITEM *units,
                                                       double *correction, double *baseline);
VDICOM_API uint32_t V_DicomSetChannelSamples8(VDicomWaveformChannel *channel, const unsigned char *samples,
                                              uint32_t count);
VDICOM_API uint32_t V_DicomSetChannelSamples16(VDicomWaveformChannel *channel, const unsigned short *samples,
                                               uint32_t count);
VDICOM_API uint32_t V_DicomSetChannelSamples32(VDicomWaveformChannel *channel, const int32_t *samples,
                                               uint32_t count);
VDICOM_API int32_t *V_DicomGetChannelSamples(VDicomWaveformChannel *channel, uint32_t *count);
VDICOM_API unsigned short V_DicomAddAnnotation(VDicomWaveformChannel *channel,
                                               const tagDICOMWAVEFORMANNOTATION *annotation);
VDICOM_API uint32_t V_DicomGetAnnotationCount(VDicomWaveformChannel *channel);
VDICOM_API tagDICOMWAVEFORMANNOTATION *V_DicomGetAnnotation(VDicomWaveformChannel *channel, uint32_t index);
VDICOM_API uint32_t V_DicomDeleteAnnotation(VDicomWaveformChannel *channel, uint32_t index);

/* The data set's side (see VDicomDS). */
VDICOM_API uint32_t V_DicomGetWaveformGroupCount(VDicomDS *ds);
VDICOM_API unsigned short V_DicomGetWaveformGroup(VDicomDS *ds, uint32_t index, VDicomWaveformGroup *group);
VDICOM_API unsigned short V_DicomAddWaveformGroup(VDicomDS *ds, VDicomWaveformGroup *group,
                                                  unsigned short reserved, int32_t index);
VDICOM_API unsigned short V_DicomDeleteWaveformGroup(VDicomDS *ds, uint32_t index, unsigned short reserved);

VDICOM_EXTERN_C_END

#ifdef __cplusplus

namespace vdicom {
namespace detail {
struct WaveformGroupData;
struct WaveformChannelData;
}  // namespace detail
}  // namespace vdicom

/* One channel of a multiplex group: its definition and its samples as
   32-bit integers. Owned by its group. Use-flag setters (use 0 removes the
   attribute) return non-zero on success; getters return 0 when the
   attribute is absent and store its value through a non-null pointer. */
class VDICOM_API VDicomWaveformChannel {
public:
    virtual ~VDicomWaveformChannel();
    VDicomWaveformChannel(const VDicomWaveformChannel &) = delete;
    VDicomWaveformChannel &operator=(const VDicomWaveformChannel &) = delete;

    VDicomWaveformGroup *GetWaveformGroup();
    /* 0-based position in the group. */
    uint32_t GetIndex();

    /* Replaces the source code; null empties it (0). DICOM_RESULT_BAD_STRUCT_SIZE
       for a wrong record size, DICOM_RESULT_NO_MEMORY. */
    unsigned short SetChannelSource(const tagDICOMCODESEQUENCEITEM *source);
    /* The channel's own record, valid until the source changes. */
    tagDICOMCODESEQUENCEITEM *GetChannelSource();
    /* Unknown flags are dropped. */
    void SetChannelStatus(unsigned short flags);
    unsigned short GetChannelStatus();
    /* A channel holds a time skew or a sample skew, never both; a new
       channel has a time skew of 0. */
    unsigned int SetChannelTimeSkew(double value);
    unsigned int SetChannelSampleSkew(double value);
    unsigned int GetChannelTimeSkew(double *value);
    unsigned int GetChannelSampleSkew(double *value);
    /* Null removes the label. */
    unsigned int SetChannelLabel(const char *label);
    const char *GetChannelLabel();
    unsigned int SetChannelOffset(unsigned int use, double value);
    unsigned int GetChannelOffset(double *value);
    unsigned int SetWaveformChannelNumber(unsigned int use, int32_t value);
    unsigned int GetWaveformChannelNumber(int32_t *value);
    unsigned int SetFilterLowFrequency(unsigned int use, double value);
    unsigned int GetFilterLowFrequency(double *value);
    unsigned int SetFilterHighFrequency(unsigned int use, double value);
    unsigned int GetFilterHighFrequency(double *value);
    unsigned int SetNotchFilterFrequency(unsigned int use, double value);
    unsigned int GetNotchFilterFrequency(double *value);
    unsigned int SetNotchFilterBandwidth(unsigned int use, double value);
    unsigned int GetNotchFilterBandwidth(double *value);
    /* Held as one sample of the group's interpretation: the value is cut
       to 16 or 8 bits and read back sign- or zero-extended by it. */
    unsigned int SetChannelMinimumValue(unsigned int use, int32_t value);
    unsigned int GetChannelMinimumValue(int32_t *value);
    unsigned int SetChannelMaximumValue(unsigned int use, int32_t value);
    unsigned int GetChannelMaximumValue(int32_t *value);

    /* Sets (use non-zero) or removes (use 0) sensitivity, its units code,
       correction factor and baseline; a second call replaces them. 0 on
       success; DICOM_RESULT_NULL_STRUCT without units,
       DICOM_RESULT_BAD_STRUCT_SIZE for a wrong record size,
       DICOM_RESULT_NO_MEMORY. */
    unsigned short SetChannelSensitivity(unsigned int use, double sensitivity, const tagDICOMCODESEQUENCEITEM *units,
                                         double correction, double baseline);
    /* *present becomes 1 when a sensitivity is set; the other pointers may
       be null. The units record's strings stay valid until the sensitivity
       changes. DICOM_RESULT_NULL_STRUCT without present,
       DICOM_RESULT_BAD_STRUCT_SIZE for a units record of a wrong size. */
    unsigned short GetChannelSensitivity(unsigned int *present, double *sensitivity, tagDICOMCODESEQUENCEITEM *units,
                                         double *correction, double *baseline);

    /* Copy min(count, samples per channel) values, converted by the group's
       interpretation, and return that number. */
    uint32_t SetChannelSamples8(const unsigned char *samples, uint32_t count);
    uint32_t SetChannelSamples16(const unsigned short *samples, uint32_t count);
    uint32_t SetChannelSamples32(const int32_t *samples, uint32_t count);
    /* The samples (null when there are none); the count goes to *count. */
    int32_t *GetChannelSamples(uint32_t *count);

    /* Appends a copy. 0; DICOM_RESULT_NULL_STRUCT, DICOM_RESULT_BAD_STRUCT_SIZE
       (the record or one of its code items), DICOM_RESULT_BAD_PARAMETER
       without text and coded name, DICOM_RESULT_NO_MEMORY. Of text and coded
       name only the text is kept; of coded value and numbers only the coded
       value; of the temporal references the first one given. */
    unsigned short AddAnnotation(const tagDICOMWAVEFORMANNOTATION *annotation);
    uint32_t GetAnnotationCount();
    /* The channel's copy, valid until it is deleted; null past the end. */
    tagDICOMWAVEFORMANNOTATION *GetAnnotation(uint32_t index);
    /* Returns the count left; an index past the end changes nothing. */
    uint32_t DeleteAnnotation(uint32_t index);

private:
    friend class VDicomWaveformGroup;
    friend struct vdicom::detail::WaveformGroupData;
    VDicomWaveformChannel(VDicomWaveformGroup *group, vdicom::detail::WaveformChannelData *data);
    vdicom::detail::WaveformChannelData *m_pData;
};

/* One multiplex group: channels in order, the group's attributes, and
   the number of samples every channel holds. */
class VDICOM_API VDicomWaveformGroup {
public:
    VDicomWaveformGroup();
    virtual ~VDicomWaveformGroup();
    VDicomWaveformGroup(const VDicomWaveformGroup &) = delete;
    VDicomWaveformGroup &operator=(const VDicomWaveformGroup &) = delete;

    /* No channels, no samples, frequency 0, interpretation SS, ORIGINAL,
       no optional attributes. */
    void Reset();
    uint32_t GetNumberOfChannels();
    /* Null past the end. */
    VDicomWaveformChannel *GetChannel(uint32_t index);
    /* Inserts before index (DICOM_WAVEFORM_APPEND, or not below the count:
       at the end); the channels behind are renumbered. Null when memory is
       short. */
    VDicomWaveformChannel *AddChannel(int32_t index);
    /* Returns the count left. */
    uint32_t DeleteChannel(uint32_t index);
    uint32_t GetNumberOfSamplesPerChannel();
    /* Every channel keeps its first min(old, count) samples and gets zeros
       behind them. 1 on success, 0 when memory is short. */
    unsigned int SetNumberOfSamplesPerChannel(uint32_t count);
    void SetSamplingFrequency(double frequency);
    double GetSamplingFrequency();
    /* DICOM_WAVEFORM_ORIGINAL or DICOM_WAVEFORM_DERIVED; others ignored. */
    void SetWaveformOriginality(unsigned short code);
    unsigned short GetWaveformOriginality();
    /* Null removes the label; 0 for a label longer than an SH value. */
    unsigned int SetMultiplexGroupLabel(const char *label);
    const char *GetMultiplexGroupLabel();
    /* A DICOM_SAMPLE_INTERPRETATION_... code. A group holding samples may
       change only SS <-> US, SB -> SS or US, UB -> US or SB (the samples
       are converted); 0 for any other change, which leaves the group as it
       was. */
    unsigned int SetSampleInterpretation(unsigned short code);
    unsigned short GetSampleInterpretation();
    unsigned int SetMultiplexGroupTimeOffset(unsigned int use, double value);
    unsigned int GetMultiplexGroupTimeOffset(double *value);
    unsigned int SetTriggerTimeOffset(unsigned int use, double value);
    unsigned int GetTriggerTimeOffset(double *value);
    /* Zero-based (the element holds the position plus 1). */
    unsigned int SetTriggerSamplePosition(unsigned int use, uint32_t value);
    unsigned int GetTriggerSamplePosition(uint32_t *value);
    unsigned int SetWaveformPaddingValue(unsigned int use, int32_t value);
    unsigned int GetWaveformPaddingValue(int32_t *value);

    /* Fills the group from a RIFF WAVE file (PCM 8 or 16 bits, A-law,
       mu-law; one or two channels): 8-bit samples, UB for PCM, AB or MB.
       0; DICOM_RESULT_BAD_PARAMETER without a name, DICOM_RESULT_OPEN_FAILED,
       DICOM_RESULT_READ_FAILED for a file that is no sound WAVE file,
       DICOM_RESULT_BAD_FORMAT for another encoding, DICOM_RESULT_NO_MEMORY. */
    unsigned short LoadAudio(const char *fileName, unsigned short reserved);
    /* Writes the group (one or two channels of UB, MB or AB samples) as a
       RIFF WAVE file, which is replaced only once it is complete. 0;
       DICOM_RESULT_BAD_PARAMETER for no name or a group that cannot be
       written (checked before any file is touched), DICOM_RESULT_OPEN_FAILED,
       DICOM_RESULT_WRITE_FAILED, DICOM_RESULT_NO_MEMORY. */
    unsigned short SaveAudio(const char *fileName, unsigned short reserved);

private:
    friend class VDicomWaveformChannel;
    friend struct vdicom::detail::WaveformGroupData;
    vdicom::detail::WaveformGroupData *m_pData;
};

#endif /* __cplusplus */

#endif
