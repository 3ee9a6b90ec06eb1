#pragma once
// CStapleTracker: a correlation filter on 31-channel HOG cells merged with a per-pixel colour
// likelihood from a foreground and a background histogram, and a one-dimensional correlation
// filter over 33 scales for the target's size.
//
// Geometry: every translation patch is the background area around the target (the box grown
// by half the sum of its sides) resized so that its area is close to m_fixed_area pixels, the
// "normalised" frame; the filter works on its 4-pixel cells. Sizes are (width, height).
//
// Contract: init on the first frame, then processFrame on every later frame. The tracker never
// declares a loss, and the box of a frame carries the size estimated on the previous frame.
// Frames are 8-bit gray, BGR or BGRA; later frames are converted to the layout of the init
// frame. The process-wide HOG tables make instances single-threaded: create, use and destroy
// them on one thread.

#include "CFTrackerTypes.h"

#include <opencv2/core.hpp>

#include <iosfwd>
#include <vector>

class CStapleTracker {
public:
    CStapleTracker();

    // Instances hold the counted process-wide HOG tables; a copy would give them back twice.
    CStapleTracker(const CStapleTracker&) = delete;
    CStapleTracker& operator=(const CStapleTracker&) = delete;
    CStapleTracker(CStapleTracker&&) = delete;
    CStapleTracker& operator=(CStapleTracker&&) = delete;

    // Builds every model from the frame around the box, printing the areas and the scale model.
    // A frame that is empty or not 8-bit with 1, 3 or 4 channels, a box with a side <= 0, one that
    // misses the frame or reaches beyond 2^24 pixels, or a box and frame whose derived areas are
    // unusable (a cell grid under 3 x 3, no displacement to search) build no model: the old one
    // is dropped and getCorrelationStatus is false until the next init. Boxes partly outside or
    // larger than the frame are tracked.
    virtual void init(const cv::Mat& frame, const cv::Rect& box);
    // Trains every model once more at the current centre and size; the box is not read. Does
    // nothing without a model or on a frame that cannot be read.
    virtual void update(const cv::Mat& frame, const cv::Rect& box);
    // Tracks one frame: writes the new box and returns the peak of the merged response. Without
    // a model it writes (0, 0, 0, 0) and returns 0; a frame that cannot be read gets the last
    // box and 0, and leaves the models as they were. The box is only written; it keeps at least
    // one column and one row on the frame.
    virtual float processFrame(const cv::Mat& frame, cv::Rect& box);
    // Virtual, so that a derived tracker deleted through a CStapleTracker* runs its own
    // destructor; declared after the virtual operations above so that their slots keep their
    // order.
    virtual ~CStapleTracker();

    bool getCorrelationStatus() const;
    float getScale() const;
    float getPeakVal() const;
    // Kept for the calling contract of the trackers; the record is neither read nor written.
    void SetTrackParam(const stCFTrackParam* param);
    void GetTrackParam(stCFTrackParam* param);

    // Derives the background, foreground and normalised areas from m_init_target_sz and the
    // frame size, and prints them.
    void initializeAllAreas(const cv::Mat& frame);

    // ---- Tracking step and training ----
    // Trains at m_pos; does nothing before init has set up the areas or on a frame that cannot be
    // read. Gray, BGR and BGRA frames are converted to the init frame's layout.
    void staple_train(const cv::Mat& frame, bool first);

    // ---- Colour model ----
    // New (new_model) or blended histograms of the translation patch under the foreground and
    // background masks; any other patch, or one before init (or blended without histograms to
    // blend into), leaves them as they are.
    void updateHistModel(bool new_model, cv::Mat& patch, float rate);
    // fg / (fg + bg) of every pixel's bin; an empty likelihood for a patch whose layout is not
    // the histograms' (8-bit, 1 channel for a gray init, 3 otherwise) or before init.
    void getColourMap(const cv::Mat& patch, cv::Mat& likelihood);
    // Mean of the likelihood over every window position; empty for an empty window or one
    // larger than the map.
    void getCenterLikelihood(const cv::Mat& likelihood, cv::Size window, cv::Mat& response);
    void mergeResponses(const cv::Mat& filterResponse, const cv::Mat& colourResponse, cv::Mat& merged);

    // ---- Patches, features and filter helpers ----
    void mexResize(const cv::Mat& src, cv::Mat& dst, cv::Size size, const char* method);
    // The scaled area around the centre, replicated past the frame's edge, resized to model.
    void getSubwindow(const cv::Mat& frame, cv::Point2f centre, cv::Size model, cv::Size scaled, cv::Mat& out);
    // The same area clipped to the frame, without a border, stretched to model.
    void getSubwindowFloor(const cv::Mat& frame, cv::Point2f centre, cv::Size model, cv::Size scaled, cv::Mat& out);
    void calculateHann(cv::Size size, cv::Mat& out);
    // The windowed 31-channel HOG map of a translation patch (size m_norm_bg_area), zero on the
    // outer ring of cells; empty for any other patch and before init. The name is not read.
    void get_CHoG_FeatureMap(const cv::Mat& patch, const char* name, cv::Mat& out);
    // 28 channels: the gray patch in channel 0, then 27 orientation channels, all windowed;
    // empty for a patch other than a translation patch and before init. The name is not read.
    void getFeatureMap_SSE(const cv::Mat& patch, const char* name, cv::Mat& out);
    // Gaussian label with its peak at the last row and column, circularly around it.
    void gaussianResponse(cv::Size size, float sigma, cv::Mat& out);
    // The displacements -size/2 .. of a circular response (zero displacement at its last row
    // and column) as a size.height x size.width grid; empty for a size larger than the response.
    void cropFilterResponse(const cv::Mat& response, cv::Size size, cv::Mat& out);
    // Appends one complex plane (feature, 0) per channel of a 28- or 31-channel map.
    void matsplit(const cv::Mat& map, std::vector<cv::Mat>& out);
    // Integer grids of the inclusive ranges.
    void meshgrid(cv::Range xr, cv::Range yr, cv::Mat& X, cv::Mat& Y);
    cv::Mat ensure_real(const cv::Mat& complex);

    // ---- Scale filter ----
    // F x m_num_scales complex sample matrix: column k the windowed HOG map of the target size
    // times m_scale_factor * m_scale_factors[k] around the centre; empty before init and for a frame
    // that cannot be read. Gray, BGR and BGRA frames are converted to the init frame's layout.
    void getScaleSubwindow(const cv::Mat& frame, cv::Point2f centre, cv::Mat& out);

protected:
    // ---- Steps of init and processFrame ----
    void dropModel();
    bool prepareFrame(const cv::Mat& frame, cv::Mat& prepared) const;
    void initImageAreas(const cv::Mat& frame, std::ostream& lines);
    void initNormalisedAreas(std::ostream& lines);
    bool areasUsable() const;
    void initTranslationModel();
    void initScaleModel(const cv::Mat& frame);
    void initScaleSeries();
    void initScaleSampleSize();
    void initScaleBounds(const cv::Mat& frame);
    void printScaleModel() const;
    cv::Mat mergedResponse(const cv::Mat& frame);
    void channelSpectra(const cv::Mat& patch, std::vector<cv::Mat>& spectra);
    cv::Mat translationResponse(const std::vector<cv::Mat>& spectra);
    void trainTranslationFilter(const std::vector<cv::Mat>& spectra, bool first);
    void fillScaleSamples(const cv::Mat& frame, cv::Point2f centre, cv::Mat& samples);
    void computeScaleSampleSpectra(const cv::Mat& frame);
    void estimateScale(const cv::Mat& frame);
    void resizeAreasToTarget(const cv::Size& frameSize);
    void keepBoxOnFrame(const cv::Size& frameSize);
    void trainScaleFilter(bool first);

    // ---- Parameters (fixed by the constructor) ----
    bool m_gray_input = false;
    int m_cell_size = 4;
    int m_fixed_area = 22500;
    int m_hist_bins = 32;
    float m_pwp_learning_rate = 0.04f;
    const char* m_feature_type = "fhog";
    float m_inner_padding = 0.2f;
    float m_output_sigma_factor = 1.0f / 16.0f;
    float m_lambda = 0.001f;
    float m_cf_learning_rate = 0.01f;
    float m_merge_factor = 0.3f;
    const char* m_merge_method = "const_factor";
    bool m_den_per_channel = false;
    bool m_scale_adaptation = true;
    int m_scale_cell_size = 4;
    float m_scale_learning_rate = 0.025f;
    float m_scale_sigma_factor = 0.25f;
    int m_num_scales = 33;
    float m_scale_model_factor = 1.0f;
    float m_scale_step = 1.02f;
    float m_scale_model_max_area = 512.0f;

    // ---- State ----
    bool m_initialized = false;
    float m_peak_value = 0.0f;
    cv::Size m_init_target_sz;
    cv::Point2f m_pos;
    cv::Rect2f m_box;
    cv::Size m_bg_area;
    cv::Size m_fg_area;
    float m_area_resize_factor = 1.0f;
    cv::Size m_norm_bg_area;
    cv::Size m_cf_response_size;
    cv::Size m_norm_target_sz;
    cv::Size m_norm_delta_area;
    cv::Size m_norm_pwp_search_area;
    cv::Size m_target_sz;
    cv::Mat m_bg_hist;
    cv::Mat m_fg_hist;
    cv::Mat m_pwp_patch;
    cv::Mat m_cf_window;
    cv::Mat m_label_spectrum;
    std::vector<cv::Mat> m_cf_num;
    std::vector<cv::Mat> m_cf_den;
    float m_scale_factor = 1.0f;
    float m_min_scale_factor = 1.0f;
    float m_max_scale_factor = 1.0f;
    cv::Mat m_scale_window;
    cv::Mat m_scale_factors;
    cv::Mat m_scale_label_spectrum;
    cv::Mat m_scale_num;
    cv::Mat m_scale_den;
    cv::Size m_scale_model_sz;
    cv::Size m_base_target_sz;

    // The scale samples at m_pos and their row spectra, kept from frame to frame so that their
    // buffers are not allocated anew. After a scale step that left the factor as it was, the
    // spectra are current: the training that follows on the same frame at the same centre would
    // compute the very same ones.
    cv::Mat m_scale_samples;
    cv::Mat m_scale_sample_spectra;
    bool m_scale_spectra_current = false;
};
